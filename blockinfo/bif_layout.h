#pragma once
// Layout of a block-info file ("bif.bif"), the one place that encodes and decodes
// it. All integers are little-endian.
//
//   file:  header text + '\0' (at most 2048 characters) | body hash (20) | body (L)
//   body:  0 magic ".FPI" | 4 media file time | 8 check tag ("CRC\0" = CRC table)
//          12 body CRC (of body bytes 56..L-1, 0 = none) | 16 reserved (40)
//          56 body length L | 60 media file size | 64 max bit rate | 68 avg bit rate
//          72 index offset | 76 index length | 80 duration | 84 media kind (u16)
//          86 block count N (u16) | 88 block size | 92 title, author, rights
//          (each zero-terminated) | whole-file hash (20) | N block hashes (20 each)
//          | N block CRCs (4 each, only with the CRC tag)
#include <cstdint>
#include <string>

namespace quillon {

const char kBifFileName[] = "bif.bif";

// Whole file: fewer than 51200 bytes, at least 132; at least 132 after the header
// text (20-byte body hash + a body of at least 112 bytes).
const uint32_t kBifFileSizeLimit = 51200;
const uint32_t kBifMinFileSize = 132;
const uint32_t kBifMinAfterHeaderText = 132;
const uint32_t kBifMinBodyLength = kBifMinAfterHeaderText - 20;
const uint32_t kBifMaxHeaderText = 2048;
const uint32_t kBifMaxTitle = 256;
const uint32_t kBifMaxAuthor = 128;
const uint32_t kBifMaxRights = 128;

// Body offsets.
const uint32_t kBifMagicAt = 0;
const uint32_t kBifMediaTimeAt = 4;
const uint32_t kBifCheckTagAt = 8;
const uint32_t kBifBodyCrcAt = 12;
const uint32_t kBifReservedAt = 16;
const uint32_t kBifReservedLength = 40;
const uint32_t kBifBodyLengthAt = 56;
const uint32_t kBifMediaSizeAt = 60;
const uint32_t kBifMaxBitRateAt = 64;
const uint32_t kBifAvgBitRateAt = 68;
const uint32_t kBifIndexOffsetAt = 72;
const uint32_t kBifIndexLengthAt = 76;
const uint32_t kBifDurationAt = 80;
const uint32_t kBifMediaKindAt = 84;
const uint32_t kBifBlockCountAt = 86;
const uint32_t kBifBlockSizeAt = 88;
const uint32_t kBifFixedLength = 92;  // the texts start here
// The body CRC and the body hash both cover the body from here on.
const uint32_t kBifCheckedFrom = kBifBodyLengthAt;

static_assert(kBifReservedAt + kBifReservedLength == kBifBodyLengthAt, "reserved words end at the length");
static_assert(kBifBlockSizeAt + 4 == kBifFixedLength, "fixed fields are 92 bytes");
static_assert(kBifMinBodyLength == 112, "smallest body");

const uint8_t kBifMagic[4] = {0x2E, 0x46, 0x50, 0x49};   // ".FPI"
const uint8_t kBifCrcTag[4] = {0x43, 0x52, 0x43, 0x00};  // "CRC\0"
const uint32_t kBifNoIndex = 0xFFFFFFFFu;
const uint16_t kMediaKindAsf = 0;
const uint16_t kMediaKindRealMedia = 1;
const uint16_t kMediaKindNone = 0xFFFF;

// The fixed fields of a body (bytes 0 .. 91).
struct BifFixedFields {
    uint8_t magic[4];
    uint32_t mediaTime;
    uint8_t checkTag[4];
    uint32_t bodyCrc;
    uint32_t bodyLength;
    uint32_t mediaSize;
    uint32_t maxBitRate;
    uint32_t avgBitRate;
    uint32_t indexOffset;
    uint32_t indexLength;
    uint32_t duration;
    uint16_t mediaKind;
    uint16_t blockCount;
    uint32_t blockSize;
};

// p points to kBifFixedLength bytes. Reserved words are written as 0.
void DecodeBifFixedFields(const uint8_t *p, BifFixedFields &out);
void EncodeBifFixedFields(const BifFixedFields &in, uint8_t *p);

uint32_t BifLoad32(const uint8_t *p);
uint16_t BifLoad16(const uint8_t *p);
void BifStore32(uint8_t *p, uint32_t v);
void BifStore16(uint8_t *p, uint16_t v);

// Reads a zero-terminated text at pos within data[0 .. length - 1]. The text is
// accepted when its zero byte lies within the data and it has at most maxChars
// characters: out gets it and pos moves past the zero byte. Otherwise out is
// cleared, pos is left where it was and the result is false.
bool ReadBifText(const uint8_t *data, uint32_t length, uint32_t &pos, uint32_t maxChars, std::string &out);

}  // namespace quillon

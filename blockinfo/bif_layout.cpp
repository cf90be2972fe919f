/*
 * Moves block-info fields between a struct and little-endian bytes, and reads the zero-terminated
 * texts that follow them. Integers are built byte by byte, so host byte order and alignment do not
 * matter. The load, store and fixed-field functions check no bounds and rely on the caller for
 * enough bytes, while the text reader checks its own.
 */
#include "blockinfo/bif_layout.h"

#include <cstring>

namespace quillon {

uint32_t BifLoad32(const uint8_t *p)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would run
    // into the sign bit. Bytes 78 56 34 12 give 0x12345678.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t BifLoad16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

void BifStore32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void BifStore16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void DecodeBifFixedFields(const uint8_t *p, BifFixedFields &out)
{
    // The magic and the check tag are copied without being judged, so a caller has to compare them
    // itself.
    std::memcpy(out.magic, p + kBifMagicAt, 4);
    out.mediaTime = BifLoad32(p + kBifMediaTimeAt);
    std::memcpy(out.checkTag, p + kBifCheckTagAt, 4);
    out.bodyCrc = BifLoad32(p + kBifBodyCrcAt);
    out.bodyLength = BifLoad32(p + kBifBodyLengthAt);
    out.mediaSize = BifLoad32(p + kBifMediaSizeAt);
    out.maxBitRate = BifLoad32(p + kBifMaxBitRateAt);
    out.avgBitRate = BifLoad32(p + kBifAvgBitRateAt);
    out.indexOffset = BifLoad32(p + kBifIndexOffsetAt);
    out.indexLength = BifLoad32(p + kBifIndexLengthAt);
    out.duration = BifLoad32(p + kBifDurationAt);
    out.mediaKind = BifLoad16(p + kBifMediaKindAt);
    out.blockCount = BifLoad16(p + kBifBlockCountAt);
    out.blockSize = BifLoad32(p + kBifBlockSizeAt);
}

void EncodeBifFixedFields(const BifFixedFields &in, uint8_t *p)
{
    std::memcpy(p + kBifMagicAt, in.magic, 4);
    BifStore32(p + kBifMediaTimeAt, in.mediaTime);
    std::memcpy(p + kBifCheckTagAt, in.checkTag, 4);
    BifStore32(p + kBifBodyCrcAt, in.bodyCrc);
    std::memset(p + kBifReservedAt, 0, kBifReservedLength);
    BifStore32(p + kBifBodyLengthAt, in.bodyLength);
    BifStore32(p + kBifMediaSizeAt, in.mediaSize);
    BifStore32(p + kBifMaxBitRateAt, in.maxBitRate);
    BifStore32(p + kBifAvgBitRateAt, in.avgBitRate);
    BifStore32(p + kBifIndexOffsetAt, in.indexOffset);
    BifStore32(p + kBifIndexLengthAt, in.indexLength);
    BifStore32(p + kBifDurationAt, in.duration);
    BifStore16(p + kBifMediaKindAt, in.mediaKind);
    BifStore16(p + kBifBlockCountAt, in.blockCount);
    BifStore32(p + kBifBlockSizeAt, in.blockSize);
}

bool ReadBifText(const uint8_t *data, uint32_t length, uint32_t &pos, uint32_t maxChars, std::string &out)
{
    out.clear();
    // Also keeps the subtraction below from wrapping.
    if (data == nullptr || pos >= length)
        return false;
    const uint32_t avail = length - pos;
    // The extra byte is for the terminator: with maxChars 256, a zero at offset 256 still ends a
    // valid text.
    const uint32_t scan = avail < maxChars + 1 ? avail : maxChars + 1;
    const void *zero = std::memchr(data + pos, 0, scan);
    if (zero == nullptr)
        return false;
    const uint32_t n = uint32_t(static_cast<const uint8_t *>(zero) - (data + pos));
    out.assign(reinterpret_cast<const char *>(data + pos), n);
    // pos can now equal length, in which case a further call returns false.
    pos += n + 1;
    return true;
}

}  // namespace quillon

#pragma once
// On-disk layouts of the page file "lmrds.pgf": the file header, the slot header
// written before every stored block, the per-media-file index record, and the
// in-memory store request that the write path hands to the store.
//
// Every layout is little-endian and is encoded and decoded field by field in
// page_file_layout.cpp only; no C++ object is ever copied to or from the file.
//
// File:  [0, 1836)                      PageFileHeader
//        [1836 + k*Z, 1836 + (k+1)*Z)   slot k (SlotHeader, then block bytes)
//        [S - 4 MiB, S)                 index area; records fill its end
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/block_geometry.h"

namespace quillon {

constexpr uint32_t kPageFileHeaderSize = 1836;
constexpr uint32_t kSlotHeaderSize = 1616;
constexpr uint32_t kBlockDataSize = 2097152;                      // 2 MiB
constexpr uint32_t kSlotSize = kSlotHeaderSize + kBlockDataSize;  // 2098768
constexpr uint32_t kIndexAreaSize = 4194304;                      // 4 MiB
constexpr uint32_t kIndexRecordSize = 9500;
constexpr uint32_t kMaxIndexRecords = kIndexAreaSize / kIndexRecordSize;  // 441
constexpr uint32_t kPathFieldSize = 260;
constexpr uint32_t kPageFileVersion = 1;
constexpr uint32_t kFirstSlotOffset = kPageFileHeaderSize;
static_assert(kSlotSize == 0x200650, "slot size");
static_assert(kMaxIndexRecords == 441, "index capacity");

// A raw 20-byte SHA-1 value as it is stored in the file.
using Hash20 = std::array<uint8_t, 20>;

// 2048-bit set stored as 64 little-endian u32 words; element i is bit (i % 32)
// of word i / 32. Indices of 2048 and above are ignored (Test gives false).
struct BitSet2048 {
    std::array<uint32_t, 64> words{};

    bool Test(uint32_t i) const { return i < kMaxBlocks && (words[i / 32] >> (i % 32)) & 1u; }
    void Set(uint32_t i)
    {
        if (i < kMaxBlocks)
            words[i / 32] |= 1u << (i % 32);
    }
    void Clear(uint32_t i)
    {
        if (i < kMaxBlocks)
            words[i / 32] &= ~(1u << (i % 32));
    }
    uint32_t Count() const;
    bool Empty() const { return Count() == 0; }
};

struct PageFileHeader {
    std::array<uint8_t, 4> magic{};           //   0 ".PFS"
    uint32_t crc = 0;                         //   4 CRC-32 of bytes 8..1835; 0 before the first store
    uint32_t headerLength = 0;                //   8 1836
    uint32_t fileSize = 0;                    //  12 S
    uint32_t writeCounter = 0;                //  16 slot writes since creation
    uint32_t slotSize = 0;                    //  20 2098768
    uint32_t recordCount = 0;                 //  24
    uint32_t indexStart = 0;                  //  28 S - recordCount * 9500 (0 or S with no record)
    std::array<char, kPathFieldSize> path{};  //  32 path at creation, zero-terminated
    uint32_t createTime = 0;                  // 292 seconds since 1970
    uint32_t lastStoreTime = 0;               // 296
    BitSet2048 recordPositions;               // 300
    BitSet2048 firstPassSlots;                // 556
    uint32_t slotCount = 0;                   // 812 (S - 4 MiB) / Z
    uint32_t version = 0;                     // 816 1
    std::array<uint8_t, 1016> reserved{};     // 820 zero; kept so a header round-trips exactly

    // The path field up to its terminator; empty when it has none.
    std::string PathText() const;
    void SetPathText(const std::string &text);
};

struct SlotHeader {
    std::array<uint8_t, 4> magic{};  //    0 ".PBF"
    uint32_t one = 0;                //    4 1
    uint32_t storeTime = 0;          //    8
    uint32_t headerLength = 0;       //   12 1616
    uint32_t zero16 = 0;             //   16 0; a slot with another value is not read
    Hash20 blockCheckHash{};         //   20 block hash, or zeros when checked by CRC
    Hash20 fileHash{};               //   40 whole-file hash
    uint32_t blockNumber = 0;        //   60
    uint32_t nominalBlockSize = 0;   //   64 2097152
    uint32_t mediaFileSize = 0;      //   68
    uint8_t mark1612 = 0;            // 1612 1; all other bytes zero
};

struct FileIndexRecord {
    std::array<uint8_t, 4> magic{};                  //    0 "IDIX"
    Hash20 fileHash{};                               //    4
    uint32_t storedBlocks = 0;                       //   24 set bits of blockSet
    BitSet2048 blockSet;                             //   28
    std::array<uint32_t, kMaxBlocks> slotOffsets{};  //  284 0 for none
    std::array<char, kPathFieldSize> headerText{};   // 8476 zero-terminated, or all zero
    uint32_t blockCount = 0;                         // 8736
    // 8740..9499 zero
};

// The store request built by the write path: the encoded slot header, the data
// length and the address of the block's bytes. 1624 bytes on the 32-bit platform.
#pragma pack(push, 1)
struct BlockStoreRequest {
    uint8_t slotHeader[kSlotHeaderSize];
    uint32_t dataLength;
    const uint8_t *data;
};
#pragma pack(pop)
static_assert(offsetof(BlockStoreRequest, dataLength) == kSlotHeaderSize, "request layout");
static_assert(sizeof(void *) != 4 || sizeof(BlockStoreRequest) == 1624, "request layout");

extern const std::array<uint8_t, 4> kPageFileMagic;     // ".PFS"
extern const std::array<uint8_t, 4> kSlotMagic;         // ".PBF"
extern const std::array<uint8_t, 4> kIndexRecordMagic;  // "IDIX"

// Encoders write exactly the layout's size; decoders read exactly that many
// bytes and fail (leaving the output untouched) when fewer are given.
void EncodePageFileHeader(const PageFileHeader &h, uint8_t out[kPageFileHeaderSize]);
bool DecodePageFileHeader(const uint8_t *in, size_t length, PageFileHeader &h);
void EncodeSlotHeader(const SlotHeader &s, uint8_t out[kSlotHeaderSize]);
bool DecodeSlotHeader(const uint8_t *in, size_t length, SlotHeader &s);
void EncodeIndexRecord(const FileIndexRecord &r, uint8_t out[kIndexRecordSize]);
bool DecodeIndexRecord(const uint8_t *in, size_t length, FileIndexRecord &r);

// A slot header as the write path builds it: magic, 1, time, 1616, 0, hashes,
// block number, 2097152, media size and the mark byte.
SlotHeader MakeSlotHeader(uint32_t storeTime, const Hash20 &blockCheckHash, const Hash20 &fileHash,
                          uint32_t blockNumber, uint32_t mediaFileSize);
BlockStoreRequest MakeBlockStoreRequest(const SlotHeader &slot, const uint8_t *data, uint32_t dataLength);

}  // namespace quillon

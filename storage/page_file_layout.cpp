/*
 * Converts page file structures to and from their on-disk bytes, one field at a time at fixed
 * offsets. The encoders and decoders share the small Put and Get helpers, so byte order is decided
 * in one place and struct padding never reaches the file. Decoders test the length but not the
 * content; magic, CRC and offsets are left to the callers. An offset changed in an encoder must
 * change in its decoder too.
 */
#include "storage/page_file_layout.h"

#include <cstring>

namespace quillon {

const std::array<uint8_t, 4> kPageFileMagic = {0x2E, 0x50, 0x46, 0x53};
const std::array<uint8_t, 4> kSlotMagic = {0x2E, 0x50, 0x42, 0x46};
const std::array<uint8_t, 4> kIndexRecordMagic = {0x49, 0x44, 0x49, 0x58};

namespace {

void PutU32(uint8_t *p, uint32_t v)
{
    // Lowest byte first: 0x200650 is stored as 50 06 20 00.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetU32(const uint8_t *p)
{
    // The casts come before the shifts because a byte promoted to int and shifted by 24 could
    // reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// N comes from the array type, so the copied length always matches the field's declared size.
template <size_t N> void PutBytes(uint8_t *p, const std::array<uint8_t, N> &a)
{
    std::memcpy(p, a.data(), N);
}
template <size_t N> void GetBytes(const uint8_t *p, std::array<uint8_t, N> &a)
{
    std::memcpy(a.data(), p, N);
}
template <size_t N> void PutChars(uint8_t *p, const std::array<char, N> &a)
{
    std::memcpy(p, a.data(), N);
}
template <size_t N> void GetChars(const uint8_t *p, std::array<char, N> &a)
{
    std::memcpy(a.data(), p, N);
}

// Takes 256 bytes, 64 words of 4, which is why a set at offset 300 is followed by the next field
// at 556.
void PutBits(uint8_t *p, const BitSet2048 &b)
{
    for (size_t w = 0; w < b.words.size(); ++w)
        PutU32(p + 4 * w, b.words[w]);
}

void GetBits(const uint8_t *p, BitSet2048 &b)
{
    for (size_t w = 0; w < b.words.size(); ++w)
        b.words[w] = GetU32(p + 4 * w);
}

template <size_t N> std::string BoundedText(const std::array<char, N> &a)
{
    // The search is bounded by N because the text may come from disk without a terminator; the
    // string constructor below would then run past the array.
    const void *end = std::memchr(a.data(), 0, N);
    return end ? std::string(a.data()) : std::string();
}

}  // namespace

uint32_t BitSet2048::Count() const
{
    uint32_t n = 0;
    // w & (w - 1) drops the lowest set bit, so the loop runs once per set bit: 1100 becomes 1000,
    // then 0, which counts 2.
    for (uint32_t w : words)
        for (; w; w &= w - 1)
            ++n;
    return n;
}

std::string PageFileHeader::PathText() const
{
    return BoundedText(path);
}

void PageFileHeader::SetPathText(const std::string &text)
{
    // Clearing first removes the rest of a longer old path and supplies the terminator.
    path.fill(0);
    // Copies at most 259 bytes, so the last byte stays zero; a longer text is cut without notice.
    std::memcpy(path.data(), text.data(), text.size() < kPathFieldSize ? text.size() : kPathFieldSize - 1);
}

void EncodePageFileHeader(const PageFileHeader &h, uint8_t out[kPageFileHeaderSize])
{
    std::memset(out, 0, kPageFileHeaderSize);
    PutBytes(out + 0, h.magic);
    // The CRC is written as given, not computed. After a change to any later field,
    // PageFileHeaderCrc must be run on the encoded bytes and its result stored, or
    // PageFileHeaderValid fails.
    PutU32(out + 4, h.crc);
    PutU32(out + 8, h.headerLength);
    PutU32(out + 12, h.fileSize);
    PutU32(out + 16, h.writeCounter);
    PutU32(out + 20, h.slotSize);
    PutU32(out + 24, h.recordCount);
    PutU32(out + 28, h.indexStart);
    PutChars(out + 32, h.path);
    PutU32(out + 292, h.createTime);
    PutU32(out + 296, h.lastStoreTime);
    PutBits(out + 300, h.recordPositions);
    PutBits(out + 556, h.firstPassSlots);
    PutU32(out + 812, h.slotCount);
    PutU32(out + 816, h.version);
    // Ends exactly at 820 + 1016 = 1836. These bytes are under the CRC, so they must be carried
    // through unchanged.
    PutBytes(out + 820, h.reserved);
}

bool DecodePageFileHeader(const uint8_t *in, size_t length, PageFileHeader &h)
{
    // Checked before the first assignment, so h keeps its old values on failure.
    if (!in || length < kPageFileHeaderSize)
        return false;
    GetBytes(in + 0, h.magic);
    h.crc = GetU32(in + 4);
    h.headerLength = GetU32(in + 8);
    h.fileSize = GetU32(in + 12);
    h.writeCounter = GetU32(in + 16);
    h.slotSize = GetU32(in + 20);
    h.recordCount = GetU32(in + 24);
    h.indexStart = GetU32(in + 28);
    GetChars(in + 32, h.path);
    h.createTime = GetU32(in + 292);
    h.lastStoreTime = GetU32(in + 296);
    GetBits(in + 300, h.recordPositions);
    GetBits(in + 556, h.firstPassSlots);
    h.slotCount = GetU32(in + 812);
    h.version = GetU32(in + 816);
    GetBytes(in + 820, h.reserved);
    return true;
}

void EncodeSlotHeader(const SlotHeader &s, uint8_t out[kSlotHeaderSize])
{
    // Bytes 72..1611 and 1613..1615 belong to no field; this fill is what makes them zero.
    std::memset(out, 0, kSlotHeaderSize);
    PutBytes(out + 0, s.magic);
    PutU32(out + 4, s.one);
    PutU32(out + 8, s.storeTime);
    PutU32(out + 12, s.headerLength);
    PutU32(out + 16, s.zero16);
    PutBytes(out + 20, s.blockCheckHash);
    PutBytes(out + 40, s.fileHash);
    PutU32(out + 60, s.blockNumber);
    PutU32(out + 64, s.nominalBlockSize);
    PutU32(out + 68, s.mediaFileSize);
    out[1612] = s.mark1612;
}

bool DecodeSlotHeader(const uint8_t *in, size_t length, SlotHeader &s)
{
    if (!in || length < kSlotHeaderSize)
        return false;
    GetBytes(in + 0, s.magic);
    s.one = GetU32(in + 4);
    s.storeTime = GetU32(in + 8);
    s.headerLength = GetU32(in + 12);
    s.zero16 = GetU32(in + 16);
    GetBytes(in + 20, s.blockCheckHash);
    GetBytes(in + 40, s.fileHash);
    s.blockNumber = GetU32(in + 60);
    s.nominalBlockSize = GetU32(in + 64);
    s.mediaFileSize = GetU32(in + 68);
    // The bytes without a field are not read, so decoding and encoding a slot header again zeroes
    // them.
    s.mark1612 = in[1612];
    return true;
}

void EncodeIndexRecord(const FileIndexRecord &r, uint8_t out[kIndexRecordSize])
{
    // Also supplies the zeros of the unused tail, 8740..9499.
    std::memset(out, 0, kIndexRecordSize);
    PutBytes(out + 0, r.magic);
    PutBytes(out + 4, r.fileHash);
    PutU32(out + 24, r.storedBlocks);
    PutBits(out + 28, r.blockSet);
    // The table has an entry for blocks that are not stored too, so block i is always at 284 + 4 *
    // i and the table ends at 284 + 4 * 2048 = 8476.
    for (uint32_t i = 0; i < kMaxBlocks; ++i)
        PutU32(out + 284 + 4 * i, r.slotOffsets[i]);
    PutChars(out + 8476, r.headerText);
    PutU32(out + 8736, r.blockCount);
}

bool DecodeIndexRecord(const uint8_t *in, size_t length, FileIndexRecord &r)
{
    if (!in || length < kIndexRecordSize)
        return false;
    GetBytes(in + 0, r.magic);
    GetBytes(in + 4, r.fileHash);
    r.storedBlocks = GetU32(in + 24);
    GetBits(in + 28, r.blockSet);
    for (uint32_t i = 0; i < kMaxBlocks; ++i)
        r.slotOffsets[i] = GetU32(in + 284 + 4 * i);
    GetChars(in + 8476, r.headerText);
    r.blockCount = GetU32(in + 8736);
    return true;
}

SlotHeader MakeSlotHeader(uint32_t storeTime, const Hash20 &blockCheckHash, const Hash20 &fileHash,
                          uint32_t blockNumber, uint32_t mediaFileSize)
{
    SlotHeader s;
    s.magic = kSlotMagic;
    s.one = 1;
    s.storeTime = storeTime;
    s.headerLength = kSlotHeaderSize;
    s.zero16 = 0;
    s.blockCheckHash = blockCheckHash;
    s.fileHash = fileHash;
    s.blockNumber = blockNumber;
    // Stays 2 MiB even for a shorter block, since SlotHeaderHolds rejects any other value; the
    // real length travels in the store request.
    s.nominalBlockSize = kBlockDataSize;
    s.mediaFileSize = mediaFileSize;
    s.mark1612 = 1;
    return s;
}

BlockStoreRequest MakeBlockStoreRequest(const SlotHeader &slot, const uint8_t *data, uint32_t dataLength)
{
    BlockStoreRequest r;
    EncodeSlotHeader(slot, r.slotHeader);
    r.dataLength = dataLength;
    // Only the address is kept, so the block's bytes must outlive the request. The slot header, in
    // contrast, is encoded into the request itself.
    r.data = data;
    return r;
}

}  // namespace quillon

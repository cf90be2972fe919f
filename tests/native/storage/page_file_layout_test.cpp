// Byte-exact encoding of the page file layouts: every field at its offset,
// little-endian, and decoding back to the same values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage/page_file_check.h"
#include "storage/page_file_layout.h"

namespace quillon {
namespace {

uint32_t U32At(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

Hash20 HashOf(uint8_t seed)
{
    Hash20 h;
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = uint8_t(seed + i);
    return h;
}

TEST(PageFileLayout, HeaderFieldsSitAtTheirOffsets)
{
    PageFileHeader h;
    h.magic = kPageFileMagic;
    h.crc = 0x11223344;
    h.headerLength = 1836;
    h.fileSize = 0x40000000;
    h.writeCounter = 509;
    h.slotSize = kSlotSize;
    h.recordCount = 3;
    h.indexStart = 0x40000000 - 3 * 9500;
    h.SetPathText("D:\\lmrds.pgf");
    h.createTime = 0x5F000001;
    h.lastStoreTime = 0x5F000002;
    h.recordPositions.Set(0);
    h.recordPositions.Set(33);
    h.firstPassSlots.Set(508);
    h.slotCount = 509;
    h.version = 1;

    std::vector<uint8_t> b(kPageFileHeaderSize);
    EncodePageFileHeader(h, b.data());
    EXPECT_EQ(0, std::memcmp(b.data(), ".PFS", 4));
    EXPECT_EQ(0x11223344u, U32At(b, 4));
    EXPECT_EQ(0x44u, b[4]);  // little-endian
    EXPECT_EQ(1836u, U32At(b, 8));
    EXPECT_EQ(0x40000000u, U32At(b, 12));
    EXPECT_EQ(509u, U32At(b, 16));
    EXPECT_EQ(kSlotSize, U32At(b, 20));
    EXPECT_EQ(3u, U32At(b, 24));
    EXPECT_EQ(0x40000000u - 28500, U32At(b, 28));
    EXPECT_STREQ("D:\\lmrds.pgf", reinterpret_cast<const char *>(&b[32]));
    EXPECT_EQ(0x5F000001u, U32At(b, 292));
    EXPECT_EQ(0x5F000002u, U32At(b, 296));
    EXPECT_EQ(1u, U32At(b, 300));          // record-position bit 0: word 0 bit 0
    EXPECT_EQ(2u, U32At(b, 300 + 4));      // bit 33: word 1 bit 1
    EXPECT_EQ(1u << 28, U32At(b, 556 + 4 * 15));  // slot 508: word 15 bit 28
    EXPECT_EQ(509u, U32At(b, 812));
    EXPECT_EQ(1u, U32At(b, 816));
    for (size_t i = 820; i < kPageFileHeaderSize; ++i)
        ASSERT_EQ(0, b[i]) << i;

    PageFileHeader back;
    ASSERT_TRUE(DecodePageFileHeader(b.data(), b.size(), back));
    std::vector<uint8_t> again(kPageFileHeaderSize);
    EncodePageFileHeader(back, again.data());
    EXPECT_EQ(b, again);
    EXPECT_EQ("D:\\lmrds.pgf", back.PathText());
    EXPECT_FALSE(DecodePageFileHeader(b.data(), kPageFileHeaderSize - 1, back));
}

TEST(PageFileLayout, HeaderReservedBytesAndUnterminatedPathRoundTrip)
{
    std::vector<uint8_t> b(kPageFileHeaderSize, 0xAB);
    PageFileHeader h;
    ASSERT_TRUE(DecodePageFileHeader(b.data(), b.size(), h));
    EXPECT_EQ("", h.PathText());  // no terminator inside the 260 bytes
    std::vector<uint8_t> again(kPageFileHeaderSize);
    EncodePageFileHeader(h, again.data());
    EXPECT_EQ(b, again);  // the CRC covers the bytes exactly as read
}

TEST(PageFileLayout, SlotHeaderAsTheWritePathBuildsIt)
{
    const SlotHeader s = MakeSlotHeader(0x61000000, HashOf(1), HashOf(100), 2047, 5000000);
    std::vector<uint8_t> b(kSlotHeaderSize);
    EncodeSlotHeader(s, b.data());
    EXPECT_EQ(0, std::memcmp(b.data(), ".PBF", 4));
    EXPECT_EQ(1u, U32At(b, 4));
    EXPECT_EQ(0x61000000u, U32At(b, 8));
    EXPECT_EQ(1616u, U32At(b, 12));
    EXPECT_EQ(0u, U32At(b, 16));
    EXPECT_EQ(1, b[20]);
    EXPECT_EQ(20, b[39]);
    EXPECT_EQ(100, b[40]);
    EXPECT_EQ(119, b[59]);
    EXPECT_EQ(2047u, U32At(b, 60));
    EXPECT_EQ(2097152u, U32At(b, 64));
    EXPECT_EQ(5000000u, U32At(b, 68));
    EXPECT_EQ(1, b[1612]);
    size_t nonZero = 0;
    for (size_t i = 72; i < kSlotHeaderSize; ++i)
        nonZero += b[i] != 0;
    EXPECT_EQ(1u, nonZero);

    SlotHeader back;
    ASSERT_TRUE(DecodeSlotHeader(b.data(), b.size(), back));
    EXPECT_EQ(s.fileHash, back.fileHash);
    EXPECT_EQ(s.blockCheckHash, back.blockCheckHash);
    EXPECT_EQ(2047u, back.blockNumber);
    EXPECT_EQ(1, back.mark1612);
    EXPECT_FALSE(DecodeSlotHeader(b.data(), kSlotHeaderSize - 1, back));
}

TEST(PageFileLayout, IndexRecordFieldsSitAtTheirOffsets)
{
    FileIndexRecord r;
    r.magic = kIndexRecordMagic;
    r.fileHash = HashOf(7);
    r.blockSet.Set(0);
    r.blockSet.Set(2047);
    r.storedBlocks = 2;
    r.slotOffsets[0] = 1836;
    r.slotOffsets[2047] = 1836 + 5 * kSlotSize;
    std::memcpy(r.headerText.data(), "hdr", 3);
    r.blockCount = 2048;

    std::vector<uint8_t> b(kIndexRecordSize);
    EncodeIndexRecord(r, b.data());
    EXPECT_EQ(0, std::memcmp(b.data(), "IDIX", 4));
    EXPECT_EQ(7, b[4]);
    EXPECT_EQ(26, b[23]);
    EXPECT_EQ(2u, U32At(b, 24));
    EXPECT_EQ(1u, U32At(b, 28));
    EXPECT_EQ(0x80000000u, U32At(b, 28 + 4 * 63));
    EXPECT_EQ(1836u, U32At(b, 284));
    EXPECT_EQ(1836u + 5 * kSlotSize, U32At(b, 284 + 4 * 2047));
    EXPECT_STREQ("hdr", reinterpret_cast<const char *>(&b[8476]));
    EXPECT_EQ(2048u, U32At(b, 8736));
    for (size_t i = 8740; i < kIndexRecordSize; ++i)
        ASSERT_EQ(0, b[i]) << i;

    FileIndexRecord back;
    ASSERT_TRUE(DecodeIndexRecord(b.data(), b.size(), back));
    std::vector<uint8_t> again(kIndexRecordSize);
    EncodeIndexRecord(back, again.data());
    EXPECT_EQ(b, again);
    EXPECT_FALSE(DecodeIndexRecord(b.data(), kIndexRecordSize - 1, back));
}

TEST(PageFileLayout, StoreRequestCarriesTheEncodedSlotHeader)
{
    const uint8_t data[3] = {1, 2, 3};
    const SlotHeader s = MakeSlotHeader(5, Hash20{}, HashOf(9), 4, 100);
    const BlockStoreRequest r = MakeBlockStoreRequest(s, data, 3);
    SlotHeader back;
    ASSERT_TRUE(DecodeSlotHeader(r.slotHeader, kSlotHeaderSize, back));
    EXPECT_EQ(4u, back.blockNumber);
    const uint32_t length = r.dataLength;  // packed fields are read by value
    const uint8_t *pointer = r.data;
    EXPECT_EQ(3u, length);
    EXPECT_EQ(data, pointer);
}

TEST(PageFileLayout, BitSetIgnoresIndicesPastItsEnd)
{
    BitSet2048 s;
    s.Set(2048);
    s.Set(100000);
    EXPECT_TRUE(s.Empty());
    EXPECT_FALSE(s.Test(2048));
    s.Set(31);
    s.Set(32);
    EXPECT_EQ(2u, s.Count());
    s.Clear(31);
    EXPECT_EQ(1u, s.Count());
    EXPECT_TRUE(s.Test(32));
}

TEST(PageFileHeaderCheck, CrcMustMatchAndZeroCrcFails)
{
    PageFileHeader h;
    h.magic = kPageFileMagic;
    h.headerLength = kPageFileHeaderSize;
    h.slotSize = kSlotSize;
    h.version = 1;
    h.fileSize = 20971520;
    h.slotCount = 7;
    std::vector<uint8_t> b(kPageFileHeaderSize);
    EncodePageFileHeader(h, b.data());
    EXPECT_FALSE(PageFileHeaderValid(b.data()));  // CRC 0: first store never happened
    h.crc = PageFileHeaderCrc(b.data());
    EncodePageFileHeader(h, b.data());
    EXPECT_TRUE(PageFileHeaderValid(b.data()));
    b[1000] ^= 1;  // a reserved byte is covered too
    EXPECT_FALSE(PageFileHeaderValid(b.data()));
    b[1000] ^= 1;
    b[0] = 'X';  // the magic is not covered by the CRC, but checked
    EXPECT_FALSE(PageFileHeaderValid(b.data()));
}

}  // namespace
}  // namespace quillon

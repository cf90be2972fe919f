// Byte-exact encoding of the page file layouts: every field at its offset,
// little-endian, and decoding back to the same values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage/page_file_check.h"
#include "storage/page_file_layout.h"

namespace quillon {
namespace {

// Puts the value together by hand, so the expected bytes do not depend on the library's own
// decoder. Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
// overflow a signed int. There is no bounds check: at + 3 must lie inside b.
uint32_t U32At(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Gives consecutive bytes, so a shifted or swapped hash is noticed: seed 1 gives 1 to 20, seed 100
// gives 100 to 119.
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
    // Slot 508 is the last of 509 slots, and 508 = 15 * 32 + 28 gives its word and bit.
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
    // The path takes the 260 bytes from 32 to 291. Comparing as a C string also requires a zero
    // byte after the text.
    EXPECT_STREQ("D:\\lmrds.pgf", reinterpret_cast<const char *>(&b[32]));
    EXPECT_EQ(0x5F000001u, U32At(b, 292));
    EXPECT_EQ(0x5F000002u, U32At(b, 296));
    EXPECT_EQ(1u, U32At(b, 300));                 // record-position bit 0: word 0 bit 0
    EXPECT_EQ(2u, U32At(b, 300 + 4));             // bit 33: word 1 bit 1
    EXPECT_EQ(1u << 28, U32At(b, 556 + 4 * 15));  // slot 508: word 15 bit 28
    EXPECT_EQ(509u, U32At(b, 812));
    EXPECT_EQ(1u, U32At(b, 816));
    // Bytes 820 to 1835 are reserved and stay zero in a header built from its fields.
    for (size_t i = 820; i < kPageFileHeaderSize; ++i)
        ASSERT_EQ(0, b[i]) << i;

    // Comparing the second encoding with the first covers all 1836 bytes, so a field that decoding
    // dropped would show without a check of its own.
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
    // With 0xAB everywhere the magic, lengths and counts are nonsense, yet decoding succeeds. It
    // does not judge the fields, so a caller has to check the header separately.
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
    // A media file of 5000000 bytes has 3 blocks, so block 2047 cannot belong to it:
    // MakeSlotHeader lays out its values without checking them against each other.
    const SlotHeader s = MakeSlotHeader(0x61000000, HashOf(1), HashOf(100), 2047, 5000000);
    std::vector<uint8_t> b(kSlotHeaderSize);
    EncodeSlotHeader(s, b.data());
    EXPECT_EQ(0, std::memcmp(b.data(), ".PBF", 4));
    EXPECT_EQ(1u, U32At(b, 4));
    EXPECT_EQ(0x61000000u, U32At(b, 8));
    EXPECT_EQ(1616u, U32At(b, 12));
    EXPECT_EQ(0u, U32At(b, 16));
    // The block check hash fills bytes 20 to 39 and the file hash bytes 40 to 59. Looking at the
    // first and last byte of each pins both the order and the borders.
    EXPECT_EQ(1, b[20]);
    EXPECT_EQ(20, b[39]);
    EXPECT_EQ(100, b[40]);
    EXPECT_EQ(119, b[59]);
    EXPECT_EQ(2047u, U32At(b, 60));
    // This is the nominal size of a full block, written whatever the real length of the block is.
    EXPECT_EQ(2097152u, U32At(b, 64));
    EXPECT_EQ(5000000u, U32At(b, 68));
    EXPECT_EQ(1, b[1612]);
    // Exactly one byte after offset 71 may be set. It is the mark at 1612 checked above, so
    // everything else up to 1615 is zero.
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
    // Block 2047 tests the far ends: its bit is word 63 bit 31, and its offset entry at 284 + 4 *
    // 2047 = 8472 ends right where the header text begins at 8476.
    r.blockSet.Set(2047);
    r.storedBlocks = 2;
    r.slotOffsets[0] = 1836;
    r.slotOffsets[2047] = 1836 + 5 * kSlotSize;
    // Three bytes are copied without a terminator, so the string comparison below also relies on
    // the rest of headerText being zero in a new record.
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
    // EXPECT_EQ binds its arguments to references, and a packed field may not be aligned for one,
    // so both fields are copied to locals first.
    const uint32_t length = r.dataLength;  // packed fields are read by value
    const uint8_t *pointer = r.data;
    EXPECT_EQ(3u, length);
    // The request points at the caller's bytes and does not copy them, so they must outlive it.
    EXPECT_EQ(data, pointer);
}

TEST(PageFileLayout, BitSetIgnoresIndicesPastItsEnd)
{
    BitSet2048 s;
    s.Set(2048);
    s.Set(100000);
    EXPECT_TRUE(s.Empty());
    EXPECT_FALSE(s.Test(2048));
    // Bits 31 and 32 lie on both sides of a word border, so clearing one must leave the other.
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
    // The CRC covers bytes 8 to 1835 and not its own field at 4, so it can be computed while that
    // field is still 0. The header must then be encoded again to carry it.
    h.crc = PageFileHeaderCrc(b.data());
    EncodePageFileHeader(h, b.data());
    EXPECT_TRUE(PageFileHeaderValid(b.data()));
    b[1000] ^= 1;  // a reserved byte is covered too
    EXPECT_FALSE(PageFileHeaderValid(b.data()));
    // Restores the byte, so the next refusal comes from the magic alone.
    b[1000] ^= 1;
    b[0] = 'X';  // the magic is not covered by the CRC, but checked
    EXPECT_FALSE(PageFileHeaderValid(b.data()));
}

// A header laid out by hand, byte by byte, from the layout: a 20 MiB page file
// (7 slots) with one index record, after three slot writes. 0x22816A21 is the
// CRC-32 of its bytes 8..1835, computed once with Python 3 (zlib.crc32) over
// the same bytes, not with this library.
const uint32_t kHandHeaderCrc = 0x22816A21;

// Uses no encoder of the library, so an error made alike in encoding and decoding cannot hide.
std::vector<uint8_t> HandLaidHeader()
{
    std::vector<uint8_t> b(kPageFileHeaderSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(&b[0], ".PFS", 4);
    put32(4, kHandHeaderCrc);
    put32(8, 1836);              // header length
    put32(12, 20971520);         // file size
    put32(16, 3);                // slot writes
    put32(20, 2098768);          // slot size
    put32(24, 1);                // index records
    put32(28, 20971520 - 9500);  // index start
    // The 16 bytes are the text without its terminator; the zero-filled vector supplies it.
    std::memcpy(&b[32], "C:\\pgf\\lmrds.pgf", 16);
    put32(292, 0x60000000);  // created
    put32(296, 0x60000102);  // last store
    put32(300, 1);           // record position 0
    put32(556, 7);           // slots 0, 1 and 2 written in the first pass
    put32(812, 7);           // slot count
    put32(816, 1);           // version
    return b;
}

TEST(PageFileHeaderCheck, AHeaderLaidOutByHandHasItsKnownCrcAndIsValid)
{
    std::vector<uint8_t> b = HandLaidHeader();
    EXPECT_EQ(kHandHeaderCrc, PageFileHeaderCrc(b.data()));
    EXPECT_TRUE(PageFileHeaderValid(b.data()));
    for (size_t at : {size_t(8), size_t(1835)}) {  // the first and last covered bytes
        b[at] ^= 1;
        EXPECT_FALSE(PageFileHeaderValid(b.data())) << at;
        // Puts the byte back, so the second round tests byte 1835 alone.
        b[at] ^= 1;
    }
}

TEST(PageFileLayout, AHeaderLaidOutByHandDecodesToItsFieldsAndEncodesBack)
{
    const std::vector<uint8_t> b = HandLaidHeader();
    PageFileHeader h;
    ASSERT_TRUE(DecodePageFileHeader(b.data(), b.size(), h));
    EXPECT_EQ(kPageFileMagic, h.magic);
    EXPECT_EQ(kHandHeaderCrc, h.crc);
    EXPECT_EQ(1836u, h.headerLength);
    EXPECT_EQ(20971520u, h.fileSize);
    EXPECT_EQ(3u, h.writeCounter);
    EXPECT_EQ(kSlotSize, h.slotSize);
    EXPECT_EQ(1u, h.recordCount);
    EXPECT_EQ(20971520u - 9500, h.indexStart);
    EXPECT_EQ("C:\\pgf\\lmrds.pgf", h.PathText());
    EXPECT_EQ(0x60000000u, h.createTime);
    EXPECT_EQ(0x60000102u, h.lastStoreTime);
    // A count of 1 together with bit 0 being set proves that no other bit is set.
    EXPECT_EQ(1u, h.recordPositions.Count());
    EXPECT_TRUE(h.recordPositions.Test(0));
    EXPECT_EQ(3u, h.firstPassSlots.Count());
    EXPECT_TRUE(h.firstPassSlots.Test(2));
    EXPECT_EQ(7u, h.slotCount);
    EXPECT_EQ(1u, h.version);

    // The same values set one by one encode to the same bytes.
    PageFileHeader made;
    made.magic = kPageFileMagic;
    made.crc = kHandHeaderCrc;
    made.headerLength = 1836;
    made.fileSize = 20971520;
    made.writeCounter = 3;
    made.slotSize = kSlotSize;
    made.recordCount = 1;
    made.indexStart = 20971520 - 9500;
    made.SetPathText("C:\\pgf\\lmrds.pgf");
    made.createTime = 0x60000000;
    made.lastStoreTime = 0x60000102;
    made.recordPositions.Set(0);
    for (uint32_t k = 0; k < 3; ++k)
        made.firstPassSlots.Set(k);
    made.slotCount = 7;
    made.version = 1;
    std::vector<uint8_t> encoded(kPageFileHeaderSize);
    EncodePageFileHeader(made, encoded.data());
    EXPECT_EQ(b, encoded);
}

}  // namespace
}  // namespace quillon

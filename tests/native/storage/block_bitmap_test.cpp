/*
 * Checks a bitmap of up to 2048 bits, stored most significant bit first, that keeps a running
 * count of its set bits. SetBitCount fixes the range and clears the bits, after which Fill and Set
 * work inside that range. BitmapFromBlockSet builds one from a set of 32-bit words, and Encode and
 * Decode turn it into a flat record and back. The tests compare raw bytes and counts together,
 * because Decode refuses a record in which they disagree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quillon.h"
#include "storage/block_bitmap.h"

using quillon::BitmapFromBlockSet;
using quillon::CBlockBitmap;
using quillon::kBlockSetWords;

namespace {

// The 0xEE fill makes any byte that Encode skips show up in the comparisons.
std::vector<uint8_t> Encoded(const CBlockBitmap &b)
{
    std::vector<uint8_t> out(CBlockBitmap::kEncodedSize, 0xEE);
    b.Encode(out.data());
    return out;
}

// Reads a little-endian value. The top byte is widened before the shift because a byte of 0x80 or
// more shifted by 24 would not fit a signed int.
uint32_t U32At(const std::vector<uint8_t> &v, size_t at)
{
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

}  // namespace

TEST(BlockBitmap, FillSetsOnlyMeaningfulBits)
{
    struct Case {
        uint32_t bits;
        uint32_t bytes;
        uint8_t lastByte;
    };
    // Ten bits leave two in the second byte, 0x80 | 0x40 = 0xC0; 2047 bits leave seven in the last
    // one, 0xFE.
    const Case cases[] = {
        {0, 0, 0}, {1, 1, 0x80}, {8, 1, 0xFF}, {9, 2, 0x80}, {10, 2, 0xC0}, {2047, 256, 0xFE}, {2048, 256, 0xFF},
    };
    for (const Case &c : cases) {
        CBlockBitmap b;
        ASSERT_TRUE(b.SetBitCount(c.bits));
        b.Fill(1);
        EXPECT_EQ(b.ByteCount(), c.bytes) << c.bits;
        EXPECT_EQ(b.BitCount(), c.bits);
        EXPECT_EQ(b.SetCount(), c.bits);
        if (c.bytes) {
            EXPECT_EQ(b.Bits()[c.bytes - 1], c.lastByte) << c.bits;
            for (uint32_t i = 0; i + 1 < c.bytes; ++i)
                ASSERT_EQ(b.Bits()[i], 0xFF) << c.bits << " byte " << i;
        }
        for (uint32_t i = c.bytes; i < CBlockBitmap::kBitsBytes; ++i)
            ASSERT_EQ(b.Bits()[i], 0) << c.bits << " byte " << i;
        // The bit count itself is the first index out of range, so with 0 bits even index 0 is
        // refused.
        EXPECT_FALSE(b.Test(c.bits));
        EXPECT_FALSE(b.Set(c.bits, 1)) << "a bit beyond the count must not be set";

        b.Fill(0);
        EXPECT_EQ(b.SetCount(), 0u);
        for (uint32_t i = 0; i < CBlockBitmap::kBitsBytes; ++i)
            ASSERT_EQ(b.Bits()[i], 0);
    }
}

TEST(BlockBitmap, TenBitsFilledGiveFFC0)
{
    CBlockBitmap b;
    b.SetBitCount(10);
    b.Fill(1);
    EXPECT_EQ(b.Bits()[0], 0xFF);
    EXPECT_EQ(b.Bits()[1], 0xC0);
    EXPECT_TRUE(b.Test(9));
    EXPECT_FALSE(b.Test(10));
    EXPECT_FALSE(b.Set(10, 1));
    EXPECT_EQ(b.SetCount(), 10u);
}

TEST(BlockBitmap, SetKeepsTheCountExact)
{
    CBlockBitmap b;
    b.SetBitCount(16);
    b.Fill(0);
    EXPECT_TRUE(b.Set(3, 1));
    // Setting a bit that is already set succeeds but must not raise the count again.
    EXPECT_TRUE(b.Set(3, 7));  // any non-zero value sets
    EXPECT_EQ(b.SetCount(), 1u);
    // Bit 3 is 0x80 >> 3 = 0x10.
    EXPECT_EQ(b.Bits()[0], 0x10);
    EXPECT_TRUE(b.Set(4, 0));  // clearing a clear bit
    EXPECT_EQ(b.SetCount(), 1u);
    EXPECT_TRUE(b.Set(3, 0));
    EXPECT_EQ(b.SetCount(), 0u);
    EXPECT_FALSE(b.Test(3));
    EXPECT_TRUE(b.Set(15, 1));
    EXPECT_EQ(b.Bits()[1], 0x01);
    EXPECT_FALSE(b.IsFull());
}

TEST(BlockBitmap, BitCountBeyond2048IsRefusedAndShrinkingClearsOldBits)
{
    CBlockBitmap b;
    b.SetBitCount(100);
    b.Fill(1);
    // A refused count leaves the earlier 100 bits and their count as they were.
    EXPECT_FALSE(b.SetBitCount(2049));
    EXPECT_EQ(b.BitCount(), 100u);
    EXPECT_EQ(b.SetCount(), 100u);

    // No stale bit survives a new bit count, with or without the Fill.
    ASSERT_TRUE(b.SetBitCount(10));
    EXPECT_EQ(b.SetCount(), 0u);
    for (uint32_t i = 0; i < CBlockBitmap::kBitsBytes; ++i)
        ASSERT_EQ(b.Bits()[i], 0) << i;
}

TEST(BlockBitmap, FromBlockSetMapsWordBitsToMsbFirstBytes)
{
    uint32_t set[kBlockSetWords] = {};
    // Block 9 is bit 9 of word 0 and becomes byte 1, bit 0x40.
    set[0] = 1u << 0 | 1u << 9;
    CBlockBitmap b = BitmapFromBlockSet(set, 10);
    std::vector<uint8_t> e = Encoded(b);
    EXPECT_EQ(e[0], 0x80);
    EXPECT_EQ(e[1], 0x40);
    for (size_t i = 2; i < CBlockBitmap::kBitsBytes; ++i)
        ASSERT_EQ(e[i], 0) << i;
    // The three counts follow the 256 bitmap bytes directly, four bytes each.
    EXPECT_EQ(U32At(e, 256), 2u);   // byte count
    EXPECT_EQ(U32At(e, 260), 10u);  // bit count
    EXPECT_EQ(U32At(e, 264), 2u);   // set count

    // Blocks at and beyond the count are not reported.
    set[0] |= 1u << 10;
    // Word 5 stands for blocks 160 to 191, all beyond the count of 10.
    set[5] = 0xFFFFFFFF;
    EXPECT_EQ(BitmapFromBlockSet(set, 10).SetCount(), 2u);

    // The last block of a full set: word 63 bit 31, byte 255 bit 0x01.
    uint32_t last[kBlockSetWords] = {};
    // Word 63, bit 31 is block 63 * 32 + 31 = 2047.
    last[63] = 0x80000000u;
    CBlockBitmap l = BitmapFromBlockSet(last, 2048);
    EXPECT_EQ(l.Bits()[255], 0x01);
    EXPECT_EQ(l.SetCount(), 1u);
    EXPECT_TRUE(l.Test(2047));
}

TEST(BlockBitmap, FromEmptyOrMissingSetHasCountsAndNoBits)
{
    const uint32_t empty[kBlockSetWords] = {};
    // A null set is treated like an empty one. The counts still describe 300 blocks: 37 bytes hold
    // 296, so 38 are needed.
    for (const uint32_t *set : {empty, static_cast<const uint32_t *>(nullptr)}) {
        CBlockBitmap b = BitmapFromBlockSet(set, 300);
        EXPECT_EQ(b.ByteCount(), 38u);
        EXPECT_EQ(b.BitCount(), 300u);
        EXPECT_EQ(b.SetCount(), 0u);
        for (uint32_t i = 0; i < CBlockBitmap::kBitsBytes; ++i)
            ASSERT_EQ(b.Bits()[i], 0);
    }
    // More blocks than a bitmap can hold: the first 2048 are described.
    uint32_t full[kBlockSetWords];
    std::memset(full, 0xFF, sizeof full);
    CBlockBitmap big = BitmapFromBlockSet(full, 5000);
    EXPECT_EQ(big.BitCount(), 2048u);
    EXPECT_EQ(big.SetCount(), 2048u);
}

TEST(BlockBitmap, EncodingLandsOnTheHostRecordFields)
{
    uint32_t set[kBlockSetWords] = {};
    set[1] = 1u << 2;  // block 34
    CBlockBitmap b = BitmapFromBlockSet(set, 40);

    LocalBitsetEntry entry;
    std::memset(&entry, 0, sizeof entry);
    uint8_t *raw = reinterpret_cast<uint8_t *>(&entry);
    // Encode writes the bits and the counts in one run, so the record must keep bitmap,
    // bitmap_bytes, block_count and blocks_present adjacent and in this order.
    b.Encode(raw + offsetof(LocalBitsetEntry, bitmap));
    EXPECT_EQ(entry.bitmap[4], 0x20);
    EXPECT_EQ(entry.bitmap_bytes, 5u);
    EXPECT_EQ(entry.block_count, 40u);
    EXPECT_EQ(entry.blocks_present, 1u);
    EXPECT_EQ(entry.bif_path[0], 0) << "encoding ran past the bitmap fields";
    EXPECT_EQ(entry.reserved, 0u);
}

TEST(BlockBitmap, DecodeAcceptsOnlyConsistentEncodings)
{
    // 0x205 holds blocks 0, 2 and 9, so the good encoding has byte count 2, bit count 12 and set
    // count 3.
    uint32_t set[kBlockSetWords] = {0x205};
    const std::vector<uint8_t> good = Encoded(BitmapFromBlockSet(set, 12));
    CBlockBitmap back;
    ASSERT_TRUE(back.Decode(good.data(), good.size()));
    EXPECT_EQ(Encoded(back), good);

    struct Bad {
        const char *what;
        size_t at;
        uint8_t value;
    };
    const Bad bads[] = {
        {"bit count above 2048", 261, 0x08},  // 12 + 0x800
        {"byte count not matching", 256, 3}, {"set count not matching", 264, 2},
        {"bit beyond the count", 1, 0x08},  // bit 12
        {"bit beyond the bytes", 200, 0x01},
    };
    for (const Bad &bad : bads) {
        std::vector<uint8_t> e = good;
        e[bad.at] = bad.value;
        // The target starts with 7 bits, unlike the encoding's 12, so a partly applied decode
        // would be noticed.
        CBlockBitmap target = BitmapFromBlockSet(nullptr, 7);
        EXPECT_FALSE(target.Decode(e.data(), e.size())) << bad.what;
        EXPECT_EQ(target.BitCount(), 7u) << bad.what << ": a refused decode changed the bitmap";
    }
    EXPECT_FALSE(back.Decode(good.data(), good.size() - 1));
    EXPECT_FALSE(back.Decode(nullptr, good.size()));
}

// The 552-byte LocalBitsetEntry as the host reads it through quillon.h.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quillon.h"
#include "scan/bitset_entry.h"

using quillon::EncodeLocalBitsetEntry;

namespace {

// Result of one encoding; entry is a copy of the first bytes and has meaning only when ok is true.
struct Encoded {
    bool ok;
    std::vector<uint8_t> bytes;  // the entry, then a guard area that must stay untouched
    LocalBitsetEntry entry;
};

constexpr size_t kGuard = 64;

// Builds the inputs and encodes into a buffer filled with 0xEE, so bytes the encoder leaves alone
// stay recognisable. Stored block numbers must be below 2048, because the set has 64 words of 32
// bits.
Encoded Encode(const std::vector<uint32_t> &stored, uint32_t blockCount, const std::string &path)
{
    uint8_t hash[20];
    for (int i = 0; i < 20; ++i)
        hash[i] = uint8_t(0xA0 + i);
    uint32_t set[64] = {};
    // The input set counts bits from the least significant end of each word, the opposite of the
    // entry's bitmap.
    for (uint32_t b : stored)
        set[b / 32] |= 1u << (b % 32);
    Encoded e;
    e.bytes.assign(sizeof(LocalBitsetEntry) + kGuard, 0xEE);
    e.ok = EncodeLocalBitsetEntry(hash, set, blockCount, path, e.bytes.data());
    std::memcpy(&e.entry, e.bytes.data(), sizeof e.entry);
    return e;
}

bool GuardIntact(const Encoded &e)
{
    return std::vector<uint8_t>(e.bytes.end() - kGuard, e.bytes.end()) == std::vector<uint8_t>(kGuard, 0xEE);
}

}  // namespace

TEST(BitsetEntry, FieldsAtTheirOffsetsMostSignificantBitFirst)
{
    // Block 9 lands in byte 1 as 0x80 >> 1 = 0x40, and ten blocks need two bytes. The path has 19
    // characters, so the field must be zero from index 19 on, although the buffer started as 0xEE.
    const Encoded e = Encode({0, 9}, 10, "C:\\root\\ABC\\bif.bif");
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(0xA0, e.entry.file_hash[0]);
    EXPECT_EQ(0xB3, e.entry.file_hash[19]);
    EXPECT_EQ(0u, e.entry.reserved);
    EXPECT_EQ(0x80, e.entry.bitmap[0]);
    EXPECT_EQ(0x40, e.entry.bitmap[1]);
    EXPECT_EQ(std::vector<uint8_t>(254, 0), std::vector<uint8_t>(e.entry.bitmap + 2, e.entry.bitmap + 256));
    EXPECT_EQ(2u, e.entry.bitmap_bytes);
    EXPECT_EQ(10u, e.entry.block_count);
    EXPECT_EQ(2u, e.entry.blocks_present);
    EXPECT_STREQ("C:\\root\\ABC\\bif.bif", e.entry.bif_path);
    EXPECT_EQ(std::vector<uint8_t>(260 - 19, 0), std::vector<uint8_t>(e.entry.bif_path + 19, e.entry.bif_path + 260));
    EXPECT_TRUE(GuardIntact(e));
}

TEST(BitsetEntry, StoredBlocksAtOrBeyondTheBlockCountAreNotReported)
{
    // Blocks 1 and 3 give 0x40 | 0x10 = 0x50. Block 5 shares that byte and block 40 would fall in
    // byte 5; both are dropped and not counted.
    const Encoded e = Encode({1, 3, 5, 40}, 4, "p");
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(0x50, e.entry.bitmap[0]);  // blocks 1 and 3 only
    EXPECT_EQ(0, e.entry.bitmap[5]);
    EXPECT_EQ(1u, e.entry.bitmap_bytes);
    EXPECT_EQ(2u, e.entry.blocks_present);
}

TEST(BitsetEntry, BlockCountsAboveTheBitmapAreCutTo2048)
{
    for (uint32_t count : {2048u, 2049u, 65535u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        // Block 2047 is the last one the bitmap can hold: byte 255, bit 0x01.
        const Encoded e = Encode({0, 2047}, count, "p");
        ASSERT_TRUE(e.ok);
        EXPECT_EQ(2048u, e.entry.block_count);
        EXPECT_EQ(256u, e.entry.bitmap_bytes);
        EXPECT_EQ(2u, e.entry.blocks_present);
        EXPECT_EQ(0x80, e.entry.bitmap[0]);
        EXPECT_EQ(0x01, e.entry.bitmap[255]);
        EXPECT_TRUE(GuardIntact(e));
    }
}

TEST(BitsetEntry, NoEntryForZeroBlocksOrAPathThatDoesNotFit)
{
    const struct {
        const char *what;
        uint32_t blockCount;
        // The case with an embedded zero passes its length explicitly, since a plain C string
        // would end after "a".
        std::string path;
        bool ok;
    } cases[] = {
        {"no blocks", 0, "p", false},
        {"259 characters fit with the terminator", 1, std::string(259, 'x'), true},
        {"260 characters do not", 1, std::string(260, 'x'), false},
        {"far too long", 1, std::string(5000, 'x'), false},
        {"a zero byte inside", 1, std::string("a\0b", 3), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Encoded e = Encode({0}, c.blockCount, c.path);
        EXPECT_EQ(c.ok, e.ok);
        if (c.ok) {
            EXPECT_EQ(c.path, std::string(e.entry.bif_path));
            EXPECT_EQ('\0', e.entry.bif_path[259]);
        } else {
            // A refusal must come before the first write: the whole buffer is still 0xEE, not just
            // the guard.
            EXPECT_EQ(std::vector<uint8_t>(e.bytes.size(), 0xEE), e.bytes) << "nothing written";
        }
        EXPECT_TRUE(GuardIntact(e));
    }
}

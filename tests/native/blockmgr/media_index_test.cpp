/*
 * Checks an in-memory copy of index bytes that is set once and then read by offset, and a separate
 * test of whether a position lies in an index range. Set takes the first non-empty copy and
 * refuses later ones. Read cuts a request at the end of that copy and reports the count, failing
 * when there is no copy or no output buffer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "storage/media_index.h"

using namespace quillon;

TEST(MediaIndex, ReadsAreCutAtTheEndOfTheCopy)
{
    // The source bytes run from 1 to 50, so none is zero and a zero in the output means that byte
    // was not copied.
    std::vector<uint8_t> src(50);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i + 1);
    CMediaIndex index;
    ASSERT_TRUE(index.Set(50, src.data()));

    struct Case {
        uint32_t offset, length, count;
    };
    const Case cases[] = {
        {10, 100, 40},         {60, 100, 0},           {0, 50, 50}, {49, 1, 1}, {50, 0, 0},
        {50, 10, 0},           {0xFFFFFFF0u, 0x20, 0},  // offset + length wraps to inside the copy
        {10, 0xFFFFFFFFu, 40},
    };
    // Offset 10 with length 100 leaves 50 - 10 = 40 bytes. Starting at or past the end still
    // succeeds, with a count of 0.
    for (const Case &c : cases) {
        std::vector<uint8_t> out(64, 0);
        uint32_t count = 0xEEEE;
        EXPECT_TRUE(index.Read(c.offset, out.data(), c.length, &count)) << c.offset << "+" << c.length;
        EXPECT_EQ(count, c.count) << c.offset << "+" << c.length;
        for (uint32_t i = 0; i < c.count; ++i)
            ASSERT_EQ(out[i], src[c.offset + i]);
        EXPECT_EQ(out[c.count], 0) << "copied more than reported";
    }
}

TEST(MediaIndex, TheFirstCopyStaysAndAMissingCopyReadsNothing)
{
    CMediaIndex index;
    uint8_t out[8] = {};
    // The start value 99 shows that a failed Read also resets the count to 0.
    uint32_t count = 99;
    EXPECT_FALSE(index.Has());
    EXPECT_FALSE(index.Read(0, out, 8, &count));
    EXPECT_EQ(count, 0u);

    const uint8_t empty = 0;
    EXPECT_FALSE(index.Set(0, &empty)) << "an empty copy would fix the index for good";
    EXPECT_FALSE(index.Set(4, nullptr));
    EXPECT_FALSE(index.Has());

    const uint8_t first[4] = {1, 2, 3, 4};
    const uint8_t second[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(index.Set(4, first));
    EXPECT_FALSE(index.Set(6, second));
    EXPECT_TRUE(index.Has());
    EXPECT_EQ(index.Size(), 4u);
    ASSERT_TRUE(index.Read(0, out, 8, &count));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(out[3], 4);
    EXPECT_FALSE(index.Read(0, nullptr, 8, &count));
}

TEST(MediaIndex, IndexRangeHoldsOnlyPositionsOfARealRange)
{
    struct Case {
        uint32_t offset, length, position;
        bool inside;
    };
    const Case cases[] = {
        {1000, 500, 999, false},
        {1000, 500, 1000, true},
        {1000, 500, 1499, true},
        {1000, 500, 1500, false},
        // No index: zero offset or length, or the 0xFFFFFFFF marks.
        {0, 500, 0, false},
        {0, 500, 100, false},
        {1000, 0, 1000, false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0, false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
        // The end is taken in 32 bits: a range that wraps holds nothing.
        {0xF0000000u, 0x20000000u, 0xF0000001u, false},
        {0xF0000000u, 0x0FFFFFFFu, 0xFFFFFFFEu, true},
    };
    // The end is exclusive: 1000 + 500 holds 1499 but not 1500.
    for (const Case &c : cases)
        EXPECT_EQ(PositionInIndexRange(c.offset, c.length, c.position), c.inside)
            << c.offset << "+" << c.length << " @" << c.position;
}

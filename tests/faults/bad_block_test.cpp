// A block that failed its check when a download engine read it back is dropped
// from the index and its slot is marked unreadable, so that no index that still
// names it (an old copy of the index, put back by a process ended mid-store or by
// anything else) can hand its wrong bytes to a player.
#include <gtest/gtest.h>

#include <vector>

#include "storage/page_file_set.h"
#include "storage_test_support.h"

namespace quillon {
namespace {

using test::FakeContent;

bool ReadWhole(CPageFileSet &set, const FakeContent &c, uint32_t b, std::vector<uint8_t> &got)
{
    got.assign(kBlockDataSize, 0);
    uint32_t count = 0;
    return set.ReadRange(c, b, 0, kBlockDataSize, count, got.data());
}

TEST(BadBlock, ABlockThatFailedItsCheckIsNeverServedAgainEvenByAnOldIndex)
{
    test::ScratchDir dir("bad_block");
    test::ScopedPgfPath pgf(dir.Path());
    FakeContent c(40, 3 * kBlockDataSize);
    c.DeclareChecks(0, true);
    {
        CPageFileSave p(dir.PageFile());
        p.SetFreeBytes(30ull << 20);
        ASSERT_TRUE(p.Open(true).Opened());
        ASSERT_TRUE(test::Store(p, c, 0, c.Block(0)).Written());
        ASSERT_TRUE(test::Store(p, c, 1, c.Block(1)).Written());
    }
    pgf.Set(dir.Path().c_str());
    const PageFileHeader header = test::ReadRawHeader(dir.PageFile());
    const std::vector<uint8_t> index =
        test::ReadRaw(dir.PageFile(), header.indexStart, header.fileSize - header.indexStart);
    const uint32_t slot0 = test::ReadRawRecords(dir.PageFile())[0].slotOffsets[0];
    test::WriteRaw(dir.PageFile(), slot0 + kSlotHeaderSize + 100, {0xEE, 0xEE});  // the bytes go bad on disk

    std::vector<uint8_t> got;
    {
        CPageFileSet engine;
        c.readerKind = 1;
        EXPECT_FALSE(ReadWhole(engine, c, 0, got));  // checked, dropped
        EXPECT_FALSE(test::ReadRawRecords(dir.PageFile())[0].blockSet.Test(0));
        EXPECT_EQ(1u, test::ReadRaw(dir.PageFile(), slot0 + 16, 1)[0]);  // marked unreadable
    }
    // An old index that still names the block comes back.
    test::WriteRaw(dir.PageFile(), header.indexStart, index);
    test::WriteRawHeader(dir.PageFile(), header);
    ASSERT_TRUE(test::ReadRawRecords(dir.PageFile())[0].blockSet.Test(0));
    CPageFileSet player;
    c.readerKind = 2;  // the slot marked unreadable is refused before its bytes are read
    EXPECT_FALSE(ReadWhole(player, c, 0, got));
    ASSERT_TRUE(ReadWhole(player, c, 1, got));
    EXPECT_EQ(c.Block(1), got);
}

}  // namespace
}  // namespace quillon

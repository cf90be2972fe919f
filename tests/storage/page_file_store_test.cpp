// CPageFileSave::StoreBlock against what it finds on disk: a record that names
// a slot which no longer holds its block, and an index it cannot read. Either
// way nothing stored may be lost.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "address_space_squeeze.h"
#include "storage/page_file.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"
#include "storage/page_file_set.h"
#include "storage_test_support.h"

namespace quillon {
namespace {

using test::FakeContent;

constexpr uint64_t kSmallFree = 30ull << 20;  // a 20 MiB page file with 7 slots

class PageFileStore : public ::testing::Test {
protected:
    PageFileStore() : dir(::testing::UnitTest::GetInstance()->current_test_info()->name()), pgf(dir.Path()) { }

    std::unique_ptr<CPageFileSave> Create()
    {
        std::unique_ptr<CPageFileSave> p(new CPageFileSave(dir.PageFile()));
        p->SetFreeBytes(kSmallFree);
        EXPECT_TRUE(p->Open(true).Opened());
        return p;
    }
    // Reads block b of c back through a page file set of its own, as a player.
    bool Serves(const FakeContent &c, uint32_t b)
    {
        CPageFileSet reader;
        const std::vector<uint8_t> want = c.Block(b);
        std::vector<uint8_t> got(want.size());
        uint32_t count = 0;
        return reader.ReadRange(c, b, 0, uint32_t(want.size()), count, got.data()) && got == want;
    }

    test::ScratchDir dir;
    test::ScopedPgfPath pgf;
};

// The index still names the slot, but the slot no longer holds the block: its
// header says it holds something else now (a check marked it unreadable, or
// another content's block went there), or its bytes were damaged on disk. The
// block is written to a new slot, never reported as stored where no reader
// accepts it or where its bytes are wrong.
TEST_F(PageFileStore, ABlockWhoseSlotNoLongerHoldsItIsStoredAnew)
{
    const struct {
        const char *what;
        uint32_t at;
        std::vector<uint8_t> bytes;
    } damages[] = {
        {"marked unreadable (not 0 at offset 16)", 16, {0x01}},
        {"another media file's block", 45, {0xFF}},
        {"its block bytes damaged on disk", kSlotHeaderSize + 16000, {0x5A, 0x5A, 0x5A}},
    };
    uint8_t id = 30;
    for (const auto &d : damages) {
        SCOPED_TRACE(d.what);
        FakeContent a(id++, 4 * kBlockDataSize);
        auto p = Create();
        ASSERT_TRUE(test::Store(*p, a, 0, a.Block(0)).Written());
        const StoreResult again = test::Store(*p, a, 0, a.Block(0));
        ASSERT_TRUE(again.AlreadyStored());
        ASSERT_EQ(SlotOffset(0), again.slotOffset) << "stored already: its slot";
        test::WriteRaw(dir.PageFile(), SlotOffset(0) + d.at, d.bytes);
        // A read would drop a damaged block; here the rewrite comes first.
        if (d.at < kSlotHeaderSize) {
            ASSERT_FALSE(Serves(a, 0));
        }

        EXPECT_TRUE(test::Store(*p, a, 0, a.Block(0)).Written()) << "written, not found stored";
        const std::vector<FileIndexRecord> records = test::ReadRawRecords(dir.PageFile());
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(SlotOffset(1), records[0].slotOffsets[0]);
        EXPECT_EQ(1u, records[0].storedBlocks);
        EXPECT_TRUE(Serves(a, 0));
        // A slot that still names the block but holds wrong bytes is never read again.
        if (d.at >= kSlotHeaderSize) {
            EXPECT_NE(std::vector<uint8_t>({0, 0, 0, 0}), test::ReadRaw(dir.PageFile(), SlotOffset(0) + 16, 4));
        }
        p.reset();
        ASSERT_TRUE(DeleteFileA(dir.PageFile().c_str()));
    }
}

// A store must read the whole index before it writes one: here the index
// buffer (441 records' room, larger than any free stretch of address space)
// cannot be had. The store fails and the records on disk stay as they were;
// written without them, the index would have lost every other content.
TEST_F(PageFileStore, AStoreThatCannotReadTheIndexFailsAndKeepsEveryRecord)
{
    FakeContent stored(40, 4 * kBlockDataSize), newcomer(41, 4 * kBlockDataSize);
    auto p = Create();
    ASSERT_TRUE(test::Store(*p, stored, 2, stored.Block(2)).Written());
    // The sound record becomes the last of 441; the others are unused bytes
    // that a load skips.
    PageFileHeader h = test::ReadRawHeader(dir.PageFile());
    h.recordCount = kMaxIndexRecords;
    h.indexStart = h.fileSize - kMaxIndexRecords * kIndexRecordSize;
    test::WriteRawHeader(dir.PageFile(), h);
    ASSERT_EQ(1u, test::ReadRawRecords(dir.PageFile()).size());
    const uint32_t inUse = h.fileSize - h.indexStart;
    ASSERT_GT(inUse, test::AddressSpaceSqueeze::kHole);

    const std::vector<uint8_t> bytes = newcomer.Block(0);
    const BlockStoreRequest request = test::RequestFor(newcomer, 0, bytes);
    StoreResult result;
    {
        test::AddressSpaceSqueeze squeeze;
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[inUse]);
        ASSERT_EQ(nullptr, buffer.get()) << "the squeeze left room for the index buffer";
        result = p->StoreBlock(newcomer, 0, &request, sizeof request);
    }
    EXPECT_FALSE(result.Stored());
    const std::vector<FileIndexRecord> records = test::ReadRawRecords(dir.PageFile());
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(stored.hash, records[0].fileHash);
    EXPECT_TRUE(records[0].blockSet.Test(2));
    EXPECT_EQ(1u, test::ReadRawHeader(dir.PageFile()).writeCounter) << "no slot was written";
    EXPECT_TRUE(Serves(stored, 2));

    // With room again, the same store succeeds beside the record.
    EXPECT_TRUE(p->StoreBlock(newcomer, 0, &request, sizeof request).Written());
    EXPECT_EQ(2u, test::ReadRawRecords(dir.PageFile()).size());
}

}  // namespace
}  // namespace quillon

// CPageFileSave on real files under Wine: creation, the ring of slots, drops
// with their 0x40D notices, repeated stores, re-creation of damaged files and
// the index limits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "host/notice_poster.h"
#include "storage/cache_drive.h"
#include "storage/page_file.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"
#include "storage_test_support.h"

namespace quillon {
namespace {

using test::FakeContent;
using test::ReadRaw;
using test::ReadRawHeader;
using test::ReadRawRecords;

constexpr uint64_t kSmallFree = 30ull << 20;  // a 20 MiB page file with 7 slots
constexpr uint32_t kSmallSize = 20971520;

// Every test works on real files in a scratch directory named after the test. The member order
// matters: pgf is built from dir, and poster needs the receiver's thread id, so each must come
// after what it uses. A page file made by Create or Reopen is a local of the test body, so it is
// gone before the poster it points to.
class PageFileTest : public ::testing::Test {
protected:
    PageFileTest() : dir(::testing::UnitTest::GetInstance()->current_test_info()->name()), pgf(dir.Path()) { }

    // Makes a new file without calling Load, so a test that needs the load checks has to go
    // through Reopen. The open is checked with EXPECT because the ASSERT macros cannot be used in
    // a function that returns a value.
    std::unique_ptr<CPageFileSave> Create(uint64_t freeBytes = kSmallFree)
    {
        std::unique_ptr<CPageFileSave> p(new CPageFileSave(dir.PageFile()));
        p->SetFreeBytes(freeBytes);
        p->SetNoticeSink(&poster);
        EXPECT_TRUE(p->Open(true).Opened());
        return p;
    }

    std::unique_ptr<CPageFileSave> Reopen()
    {
        std::unique_ptr<CPageFileSave> p(new CPageFileSave(dir.PageFile()));
        // Load may replace a damaged file, and the replacement is sized from the free space, so
        // the same figure as in Create brings back a file of 20 MiB.
        p->SetFreeBytes(kSmallFree);
        p->SetNoticeSink(&poster);
        EXPECT_TRUE(p->Open(false).Opened());
        p->Load();
        return p;
    }

    test::ScratchDir dir;
    test::ScopedPgfPath pgf;
    test::NoticeReceiver receiver;
    CNoticePoster poster{receiver.ThreadId()};
};

TEST_F(PageFileTest, NewFileHasFullSizeEmptyHeaderAndRecordsItsDirectory)
{
    test::ScopedPgfPath elsewhere("");
    auto p = Create();
    EXPECT_EQ(uint64_t(kSmallSize), test::RawSize(dir.PageFile()));
    const PageFileHeader h = ReadRawHeader(dir.PageFile());
    EXPECT_EQ(kPageFileMagic, h.magic);
    // The CRC stays 0 until the first store writes the header. A load treats a CRC of 0 as damage,
    // so a file in this state is replaced when it is opened again.
    EXPECT_EQ(0u, h.crc);
    EXPECT_EQ(kSmallSize, h.fileSize);
    EXPECT_EQ(7u, h.slotCount);
    // There is no index yet. The first store puts one record at the end of the file and sets this
    // to the file size less 9500.
    EXPECT_EQ(0u, h.indexStart);
    EXPECT_EQ(1u, h.version);
    EXPECT_EQ(dir.PageFile(), h.PathText());
    EXPECT_NE(0u, h.createTime);
    // The directory is recorded, so a page file outside a drive root is found again.
    EXPECT_EQ(dir.Path(), test::ReadIni("lmnetwork.ini", "vodnet", "pgfpath"));
    EXPECT_EQ(dir.Path(), ConfiguredPageFileDir());
}

TEST_F(PageFileTest, TooLittleFreeSpaceGivesAFileThatStoresNothing)
{
    // The free space equals the size the file would have had with 30 MiB free, and that is not
    // enough. Open still reports success, as Create checks, so a caller can tell this state only
    // from the zero file size, the closed mapping or a refused store.
    auto p = Create(20971520);
    EXPECT_EQ(0u, p->Header().fileSize);
    EXPECT_FALSE(p->Mapping().IsOpen());
    FakeContent a(1, 3 * kBlockDataSize);
    EXPECT_FALSE(test::Store(*p, a, 0, a.Block(0)).Stored());
}

TEST_F(PageFileTest, RingFillsSlotsInOrderThenDropsTheOldestBlock)
{
    auto p = Create();
    FakeContent a(1, 7 * kBlockDataSize);
    // Two full blocks of 2097152 bytes leave 5000000 - 4194304 = 805696 bytes for block 2.
    FakeContent b(2, 5000000);
    for (uint32_t k = 0; k < 7; ++k) {
        ASSERT_TRUE(test::Store(*p, a, k, a.Block(k)).Written()) << k;
        EXPECT_EQ(k + 1, p->Header().writeCounter);
    }
    PageFileHeader h = ReadRawHeader(dir.PageFile());
    EXPECT_EQ(7u, h.writeCounter);
    EXPECT_EQ(7u, h.firstPassSlots.Count());
    EXPECT_EQ(1u, h.recordCount);
    // The index lies against the end of the file and grows downwards by 9500 bytes a record, so
    // one record starts at 20971520 - 9500 = 20962020.
    EXPECT_EQ(kSmallSize - 9500, h.indexStart);
    EXPECT_NE(0u, h.crc);
    std::vector<FileIndexRecord> records = ReadRawRecords(dir.PageFile());
    ASSERT_EQ(1u, records.size());
    // slotOffsets is indexed by block number, not by slot number. The two agree here only because
    // the blocks were stored in order into an empty ring.
    for (uint32_t k = 0; k < 7; ++k)
        EXPECT_EQ(SlotOffset(k), records[0].slotOffsets[k]);
    EXPECT_EQ(a.Block(5), ReadRaw(dir.PageFile(), SlotOffset(5) + kSlotHeaderSize, kBlockDataSize));

    // Storing a block that is stored already writes nothing and gives its slot.
    const StoreResult again = test::Store(*p, a, 3, a.Block(3));
    EXPECT_TRUE(again.AlreadyStored());
    EXPECT_EQ(SlotOffset(3), again.slotOffset);
    EXPECT_EQ(7u, ReadRawHeader(dir.PageFile()).writeCounter);

    // The eighth store wraps to slot 0 and drops block 0 of a.
    const std::vector<uint8_t> b2 = b.Block(2);  // the last block: 805696 bytes
    ASSERT_EQ(805696u, b2.size());
    ASSERT_TRUE(test::Store(*p, b, 2, b2).Written());
    h = ReadRawHeader(dir.PageFile());
    EXPECT_EQ(8u, h.writeCounter);
    // The wrap reuses slot 0, whose bit was set on the first pass, so the count stays at 7 while
    // the write counter goes on to 8.
    EXPECT_EQ(7u, h.firstPassSlots.Count());
    EXPECT_EQ(2u, h.recordCount);
    records = ReadRawRecords(dir.PageFile());
    ASSERT_EQ(2u, records.size());
    // Dropping one block clears its bit and lowers the count from 7 to 6. The record itself stays,
    // and stays first, because other blocks still use it.
    EXPECT_FALSE(records[0].blockSet.Test(0));
    EXPECT_EQ(6u, records[0].storedBlocks);
    // Block 2 of b sits in slot 0: the slot follows from the write counter (7 stores made, 7
    // slots, so slot 0 again), whatever the block number is.
    EXPECT_EQ(SlotOffset(0), records[1].slotOffsets[2]);
    EXPECT_EQ(b.header, std::string(records[1].headerText.data()));
    EXPECT_EQ(3u, records[1].blockCount);
    EXPECT_EQ(b2, ReadRaw(dir.PageFile(), SlotOffset(0) + kSlotHeaderSize, uint32_t(b2.size())));

    // The notice goes through the poster to the receiver's thread, so it has to be waited for and
    // cannot be read straight after the store returns.
    const std::vector<DroppedBlockEntry> notices = receiver.WaitFor(1, 10000);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(0, std::memcmp(notices[0].file_hash, a.hash.data(), 20));
    EXPECT_EQ(0u, notices[0].block);
}

TEST_F(PageFileTest, DroppingTheLastBlockOfAFileRemovesItsRecord)
{
    auto p = Create();
    // c is smaller than one block, so its whole record depends on slot 0. Six blocks of d then
    // fill slots 1 to 6, and the seventh comes round to c's slot.
    FakeContent c(3, 1000000), d(4, 7 * kBlockDataSize);
    ASSERT_TRUE(test::Store(*p, c, 0, c.Block(0)).Written());
    for (uint32_t k = 0; k < 6; ++k)
        ASSERT_TRUE(test::Store(*p, d, k, d.Block(k)).Written());
    PageFileHeader before = ReadRawHeader(dir.PageFile());
    EXPECT_EQ(2u, before.recordCount);

    ASSERT_TRUE(test::Store(*p, d, 6, d.Block(6)).Written());  // reuses c's slot
    PageFileHeader after = ReadRawHeader(dir.PageFile());
    EXPECT_EQ(1u, after.recordCount);
    // With one record fewer the index shrinks towards the end of the file: its start moves from
    // 19000 bytes before the end to 9500.
    EXPECT_EQ(before.indexStart + 9500, after.indexStart);
    const std::vector<FileIndexRecord> records = ReadRawRecords(dir.PageFile());
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(d.hash, records[0].fileHash);
    BitSet2048 set;
    // A content without a record gives false, not true with an empty set.
    EXPECT_FALSE(p->GetFileBlockSet(c.hash, set));
    EXPECT_TRUE(p->GetFileBlockSet(d.hash, set));
    EXPECT_EQ(7u, set.Count());
    const std::vector<DroppedBlockEntry> notices = receiver.WaitFor(1, 10000);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(0, std::memcmp(notices[0].file_hash, c.hash.data(), 20));
}

TEST_F(PageFileTest, WrapOfA509SlotFileWritesSlotZero)
{
    auto p = Create(30ull << 30);  // 1 GiB, created sparse
    ASSERT_EQ(509u, p->Header().slotCount);
    // The index area is taken off both sides, so this holds exactly when the file size is 1 GiB.
    EXPECT_EQ(1073741824u - kIndexAreaSize, p->Header().fileSize - kIndexAreaSize);
    FakeContent a(5, 3 * kBlockDataSize), b(6, 3 * kBlockDataSize);
    // Block 1 is used on purpose: it lands in slot 0, so the notice checked below shows that a
    // drop reports the block number and not the slot number.
    ASSERT_TRUE(test::Store(*p, a, 1, a.Block(1)).Written());
    // As if the ring had gone round once: counter 509, every slot of the first pass.
    PageFileHeader h = ReadRawHeader(dir.PageFile());
    // The header is changed on disk while p is open. The next store has to start from these
    // values: 509 modulo 509 slots gives slot 0, and the counter becomes 510.
    h.writeCounter = 509;
    for (uint32_t k = 0; k < 509; ++k)
        h.firstPassSlots.Set(k);
    test::WriteRawHeader(dir.PageFile(), h);

    ASSERT_TRUE(test::Store(*p, b, 0, b.Block(0)).Written());
    const PageFileHeader after = ReadRawHeader(dir.PageFile());
    EXPECT_EQ(510u, after.writeCounter);
    EXPECT_EQ(h.firstPassSlots.words, after.firstPassSlots.words);
    const std::vector<FileIndexRecord> records = ReadRawRecords(dir.PageFile());
    // The block in slot 0 was the only one stored for a, so its record goes with it and b's record
    // is left alone in the index.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(b.hash, records[0].fileHash);
    // 1836 is where slot 0 begins, written as a number so that the check does not lean on
    // SlotOffset.
    EXPECT_EQ(1836u, records[0].slotOffsets[0]);
    const std::vector<DroppedBlockEntry> notices = receiver.WaitFor(1, 10000);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(1u, notices[0].block);
    EXPECT_EQ(0, std::memcmp(notices[0].file_hash, a.hash.data(), 20));
}

// Damage done to a page file between two loads, and whether Load replaces it.
struct Damage {
    const char *what;
    bool replaced;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each is
    // given the path of a closed file.
    void (*apply)(const std::string &path);
};

// The intact entry is the control: it shows that Load keeps a good file, so the other entries are
// replaced because of their damage and not merely because they were reopened.
const Damage kDamages[] = {
    {"intact", false, [](const std::string &) {}},
    {"bad magic", true,
     [](const std::string &p) {
         test::WriteRaw(p, 0, {'.', 'P', 'F', 'X'});
     }},
    {"bad CRC", true, [](const std::string &p) { test::WriteRaw(p, 1000, {0x77}); }},
    {"CRC 0", true,
     [](const std::string &p) {
         test::WriteRaw(p, 4, {0, 0, 0, 0});
     }},
    {"version 0", true,
     [](const std::string &p) {
         PageFileHeader h = ReadRawHeader(p);
         h.version = 0;
         test::WriteRawHeader(p, h);
     }},
    {"record count above 441", true,
     [](const std::string &p) {
         PageFileHeader h = ReadRawHeader(p);
         h.recordCount = 442;
         // The index start is moved to fit 442 records, so the header agrees with itself and only
         // the count, one above the limit, is out of range.
         h.indexStart = h.fileSize - 442 * 9500;
         test::WriteRawHeader(p, h);
     }},
    {"truncated", true, [](const std::string &p) { test::SetRawSize(p, 10u << 20); }},
};

TEST_F(PageFileTest, DamagedHeadersAreReplacedAtTheNextLoad)
{
    FakeContent a(7, 4 * kBlockDataSize);
    for (const Damage &d : kDamages) {
        SCOPED_TRACE(d.what);
        {
            // The inner scope closes the page file before the damage is done, so the reopened
            // object has only the disk to go by.
            auto p = Create();
            ASSERT_TRUE(test::Store(*p, a, 0, a.Block(0)).Written());
        }
        d.apply(dir.PageFile());
        auto p = Reopen();
        // One block was stored, so a file that was kept has one record and an empty list means a
        // new file.
        const bool replaced = p->Records().empty();
        EXPECT_EQ(d.replaced, replaced);
        EXPECT_EQ(uint64_t(kSmallSize), test::RawSize(dir.PageFile()));
        if (replaced) {
            // A new file: zero slots, CRC 0, and the block is gone.
            EXPECT_EQ(0u, ReadRawHeader(dir.PageFile()).crc);
            EXPECT_EQ(std::vector<uint8_t>(16, 0), ReadRaw(dir.PageFile(), SlotOffset(0), 16));
        } else {
            EXPECT_EQ(a.Block(0), ReadRaw(dir.PageFile(), SlotOffset(0) + kSlotHeaderSize, kBlockDataSize));
        }
        // Either way the file takes blocks again.
        EXPECT_TRUE(test::Store(*p, a, 1, a.Block(1)).Stored());
        // The file must be closed before it is deleted, since Windows does not delete a file that
        // is still mapped, and the next round has to start with no file there.
        p.reset();
        DeleteFileA(dir.PageFile().c_str());
    }
}

TEST_F(PageFileTest, NewFileClosedBeforeItsFirstStoreIsReplaced)
{
    Create().reset();
    // The marker lies in a slot, away from the header, so it cannot itself cause the replacement.
    // If it is gone after the reopen, the file was made anew. Nothing is lost by that, as no block
    // had been stored.
    test::WriteRaw(dir.PageFile(), SlotOffset(3), {0xEE, 0xEE});  // a marker
    auto p = Reopen();
    EXPECT_EQ(std::vector<uint8_t>({0, 0}), ReadRaw(dir.PageFile(), SlotOffset(3), 2));
    EXPECT_TRUE(p->Mapping().IsOpen());
}

// Records damaged on disk: each bad one is skipped, never served, and not
// written back by the next store.
TEST_F(PageFileTest, UnsoundRecordsAreSkippedAndNotWrittenBack)
{
    FakeContent a(8, 4 * kBlockDataSize), b(9, 4 * kBlockDataSize), c(10, 4 * kBlockDataSize),
        e(18, 4 * kBlockDataSize);
    {
        auto p = Create();
        // The four stores take slots 0 to 3 and records 0 to 3 in this order, which the offsets
        // below rely on.
        for (const FakeContent *x : {&a, &b, &c, &e})
            ASSERT_TRUE(test::Store(*p, *x, 0, x->Block(0)).Written());
    }
    const PageFileHeader h = ReadRawHeader(dir.PageFile());
    ASSERT_EQ(4u, h.recordCount);
    // The slot offsets start at byte 284 of a 9500-byte record and take 4 bytes a block. For
    // record 1, block 0 this gives indexStart + 9500 + 284 = indexStart + 9784.
    auto offsetField = [&](uint32_t record, uint32_t block) { return h.indexStart + record * 9500 + 284 + 4 * block; };
    // Numbers are stored low byte first: 1836 is 0x072C and becomes 2C 07 00 00.
    auto u32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    test::WriteRaw(dir.PageFile(), offsetField(0, 0), u32(kSmallSize + 1836));    // outside the file
    test::WriteRaw(dir.PageFile(), offsetField(1, 0), u32(SlotOffset(1) + 100));  // not a slot start
    // Record 3 takes record 2's hash: a duplicate.
    test::WriteRaw(dir.PageFile(), h.indexStart + 3 * 9500 + 4, std::vector<uint8_t>(c.hash.begin(), c.hash.end()));

    // The writes above touched only the index and left the header as it was, so Load keeps the
    // file and judges the records one by one. Records 0, 1 and 3 fall out, and record 2 remains.
    auto p = Reopen();
    ASSERT_EQ(1u, p->Records().size());
    EXPECT_EQ(c.hash, p->Records()[0].fileHash);
    EXPECT_EQ(SlotOffset(2), p->Records()[0].slotOffsets[0]);
    for (const auto &entry : p->SlotMap())
        EXPECT_TRUE(IsSlotStart(p->Header(), entry.first));

    FakeContent d(11, 4 * kBlockDataSize);
    ASSERT_TRUE(test::Store(*p, d, 0, d.Block(0)).Written());
    // The store writes the index from the records it accepted plus the new one, so the count on
    // disk falls from 4 to 2.
    const std::vector<FileIndexRecord> records = ReadRawRecords(dir.PageFile());
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(c.hash, records[0].fileHash);
    EXPECT_EQ(d.hash, records[1].fileHash);
    EXPECT_EQ(2u, ReadRawHeader(dir.PageFile()).recordCount);
}

TEST_F(PageFileTest, DuplicateRecordsLoadOnlyTheFirst)
{
    FakeContent a(12, 4 * kBlockDataSize), b(13, 4 * kBlockDataSize);
    {
        auto p = Create();
        ASSERT_TRUE(test::Store(*p, a, 0, a.Block(0)).Written());
        ASSERT_TRUE(test::Store(*p, b, 1, b.Block(1)).Written());
    }
    const PageFileHeader h = ReadRawHeader(dir.PageFile());
    // The hash starts at byte 4 of a record, so this gives the second record the hash of the
    // first.
    test::WriteRaw(dir.PageFile(), h.indexStart + 9500 + 4, std::vector<uint8_t>(a.hash.begin(), a.hash.end()));
    auto p = Reopen();
    ASSERT_EQ(1u, p->Records().size());
    // The two records are not merged: block 1, which only the second one lists, is unknown after
    // the load.
    EXPECT_TRUE(p->Records()[0].blockSet.Test(0));
    EXPECT_FALSE(p->Records()[0].blockSet.Test(1));
}

// An index holding 441 records refuses a block of a further media file and keeps
// taking blocks of the media files it has.
TEST_F(PageFileTest, FullIndexRefusesOnlyTheBlockWithoutRoom)
{
    auto p = Create();
    FakeContent first(14, 4 * kBlockDataSize);
    ASSERT_TRUE(test::Store(*p, first, 0, first.Block(0)).Written());
    std::vector<FileIndexRecord> records = ReadRawRecords(dir.PageFile());
    ASSERT_EQ(1u, records.size());
    // Fills the index with 440 copies of a sound record. Only the hash differs, with k in its
    // first two bytes: k = 300 gives 2C 01. Distinct hashes matter because a load skips
    // duplicates.
    for (uint32_t k = 1; k < kMaxIndexRecords; ++k) {
        FileIndexRecord r = records[0];
        r.fileHash.fill(0);
        r.fileHash[0] = uint8_t(k);
        r.fileHash[1] = uint8_t(k >> 8);
        r.fileHash[2] = 0xF0;
        records.push_back(r);
    }
    PageFileHeader h = ReadRawHeader(dir.PageFile());
    h.recordCount = kMaxIndexRecords;
    h.indexStart = h.fileSize - kMaxIndexRecords * 9500;
    std::vector<uint8_t> area(kMaxIndexRecords * 9500);
    EncodeIndexArea(records, area.data(), area.size());
    test::WriteRaw(dir.PageFile(), h.indexStart, area);
    test::WriteRawHeader(dir.PageFile(), h);

    FakeContent newcomer(15, 4 * kBlockDataSize);
    // The newcomer would need record 442. It is refused before a slot is used, which is why the
    // write counter on disk stays at 1.
    EXPECT_FALSE(test::Store(*p, newcomer, 0, newcomer.Block(0)).Stored());
    EXPECT_EQ(1u, ReadRawHeader(dir.PageFile()).writeCounter);
    // This content already has a record, so its next block needs no further room in the index and
    // the count stays at 441.
    EXPECT_TRUE(test::Store(*p, first, 1, first.Block(1)).Written());
    EXPECT_EQ(kMaxIndexRecords, ReadRawHeader(dir.PageFile()).recordCount);
    EXPECT_EQ(2u, ReadRawHeader(dir.PageFile()).writeCounter);
}

TEST_F(PageFileTest, StoreRefusesARequestThatDoesNotDescribeTheBlock)
{
    auto p = Create();
    FakeContent a(16, 4 * kBlockDataSize), other(17, 4 * kBlockDataSize);
    const std::vector<uint8_t> bytes = a.Block(0);
    // The request describes block 0 of a. Each call below spoils one thing about it, so each
    // refusal has a single cause.
    BlockStoreRequest r = test::RequestFor(a, 0, bytes);
    EXPECT_FALSE(p->StoreBlock(a, 1, &r, sizeof r).Stored());      // another block number
    EXPECT_FALSE(p->StoreBlock(other, 0, &r, sizeof r).Stored());  // another media file
    EXPECT_FALSE(p->StoreBlock(a, 0, &r, sizeof r - 1).Stored());  // short request
    EXPECT_FALSE(p->StoreBlock(a, 0, nullptr, sizeof r).Stored());
    r.dataLength = kBlockDataSize + 1;
    EXPECT_FALSE(p->StoreBlock(a, 0, &r, sizeof r).Stored());  // more than a slot holds
    // Block numbers run from 0 to 2047, the range of the block set in a record, so 2048 is the
    // first one past the end.
    BlockStoreRequest past = test::RequestFor(a, 2048, bytes);
    EXPECT_FALSE(p->StoreBlock(a, 2048, &past, sizeof past).Stored());
    EXPECT_EQ(0u, ReadRawHeader(dir.PageFile()).writeCounter);
    // Built again because dataLength was changed above. That this store succeeds shows the earlier
    // ones were refused for their requests and not for the state of the file.
    r = test::RequestFor(a, 0, bytes);
    EXPECT_TRUE(p->StoreBlock(a, 0, &r, sizeof r).Written());
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// A damaged header of a page file that another holder still maps is reset in
// place: the file is neither deleted nor replaced, and both keep working on it.
TEST_F(PageFileTest, DamagedFileStillMappedElsewhereIsResetInPlace)
{
    FakeContent a(19, 4 * kBlockDataSize), b(20, 4 * kBlockDataSize);
    // The holder stays open for the whole test, and its mapping is what keeps the damaged file
    // from being deleted.
    auto holder = Create();
    ASSERT_TRUE(test::Store(*holder, a, 0, a.Block(0)).Written());
    test::WriteRaw(dir.PageFile(), 1000, {0x77});  // CRC no longer matches

    auto second = Reopen();
    EXPECT_TRUE(second->Records().empty());
    EXPECT_NE(INVALID_HANDLE_VALUE, second->FileHandle());
    EXPECT_TRUE(second->CheckHeader());
    const PageFileHeader h = ReadRawHeader(dir.PageFile());
    EXPECT_EQ(kSmallSize, h.fileSize);
    EXPECT_EQ(0u, h.recordCount);
    // The ring starts again from slot 0, and the block of a stored earlier is forgotten.
    EXPECT_EQ(0u, h.writeCounter);

    // The holder opened the file before the reset, yet its store goes by the reset header and
    // takes slot 0. The second object then sees that store and takes slot 1, so the two share one
    // counter and one index through the file.
    EXPECT_TRUE(test::Store(*holder, b, 0, b.Block(0)).Written());
    EXPECT_TRUE(test::Store(*second, a, 1, a.Block(1)).Written());
    const std::vector<FileIndexRecord> records = ReadRawRecords(dir.PageFile());
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(b.hash, records[0].fileHash);
    EXPECT_EQ(SlotOffset(0), records[0].slotOffsets[0]);
    EXPECT_EQ(SlotOffset(1), records[1].slotOffsets[1]);
}

}  // namespace
}  // namespace quillon

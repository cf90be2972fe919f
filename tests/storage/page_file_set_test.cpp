// CPageFileSet: finding the page file, reads inside one block, the check
// before a download engine reads a block back, and one page file per machine.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>

#include "storage/page_file_geometry.h"
#include "storage/page_file_set.h"
#include "storage_test_support.h"

namespace quillon {
namespace {

using test::FakeContent;

constexpr uint64_t kSmallFree = 30ull << 20;  // 20 MiB, 7 slots

// A valid small page file in dir (its first block stored, so its CRC is set).
void MakeSmallPageFile(const std::string &path)
{
    CPageFileSave p(path);
    p.SetFreeBytes(kSmallFree);
    ASSERT_TRUE(p.Open(true).Opened());
    FakeContent seed(200, 3 * kBlockDataSize);
    ASSERT_TRUE(test::Store(p, seed, 2, seed.Block(2)).Written());
}

StoreResult Save(CPageFileSet &set, const FakeContent &c, uint32_t b)
{
    const std::vector<uint8_t> bytes = c.Block(b);
    return set.SaveBlock(c, b, bytes.data(), uint32_t(bytes.size()), Hash20{}).store;
}

bool Read(CPageFileSet &set, const FakeContent &c, uint32_t b, uint32_t offset, uint32_t n, std::vector<uint8_t> &out)
{
    out.assign(n, 0);
    uint32_t count = 12345;
    const bool ok = set.ReadRange(c, b, offset, n, count, out.data());
    EXPECT_EQ(ok ? n : 0u, count);
    return ok;
}

class PageFileSetTest : public ::testing::Test {
protected:
    PageFileSetTest() : dir(::testing::UnitTest::GetInstance()->current_test_info()->name()), pgf(dir.Path()) { }
    test::ScratchDir dir;
    test::ScopedPgfPath pgf;
};

TEST_F(PageFileSetTest, ARangeIsServedOnlyInsideOneStoredBlock)
{
    MakeSmallPageFile(dir.PageFile());
    CPageFileSet set;
    ASSERT_TRUE(set.LoadPageFiles());
    FakeContent c(1, 6 * kBlockDataSize + 5000);
    std::vector<uint8_t> got;
    EXPECT_FALSE(Read(set, c, 3, 0, 1000, got));  // not stored
    ASSERT_TRUE(Save(set, c, 3).Written());
    ASSERT_TRUE(Read(set, c, 3, 2097000, 152, got));
    const std::vector<uint8_t> b3 = c.Block(3);
    EXPECT_EQ(std::vector<uint8_t>(b3.begin() + 2097000, b3.end()), got);
    // A range that runs past the block's end is refused, even with the next
    // block stored: a read of two blocks is two reads.
    ASSERT_TRUE(Save(set, c, 4).Written());
    EXPECT_FALSE(Read(set, c, 3, 2097000, 1000, got));

    // The last block has 5000 bytes: nothing past them is served.
    ASSERT_TRUE(Save(set, c, 6).Written());
    ASSERT_TRUE(Read(set, c, 6, 4000, 1000, got));
    EXPECT_FALSE(Read(set, c, 6, 4000, 1001, got));
    EXPECT_FALSE(Read(set, c, 6, 5000, 1, got));
    FakeContent unknown(2, kBlockDataSize);
    EXPECT_FALSE(Read(set, unknown, 0, 0, 10, got));
}

// A stored block whose bytes no longer match: every reader kind is refused it.
struct CheckCase {
    const char *what;
    bool withCrc;
    uint32_t readLength;
    uint32_t readerKind;  // 1 engine on a real file, 2 player, 3 engine with a generated handle
};

// A cache with no memory for a copy, with the calls counted.
struct StarvedCache : CPlayerBlockCache {
    bool CopyFromPlayerCache(uint32_t, uint32_t, void *, uint32_t) override { return ++calls, false; }
    uint32_t RunLengthFrom(uint32_t) override { return ++calls, 1; }
    std::vector<BlockBytes> TakePlayerCacheBuffers(uint32_t) override { return ++calls, std::vector<BlockBytes>(); }
    void KeepPlayerRun(uint32_t, std::vector<BlockBytes>) override { ++calls, ++keeps; }
    int calls = 0, keeps = 0;
};

TEST_F(PageFileSetTest, APlayerReadsStoredBlocksInRunsAndThenFromTheKeptCopies)
{
    MakeSmallPageFile(dir.PageFile());
    CPageFileSet set;
    FakeContent c(7, 6 * kBlockDataSize + 5000);
    for (uint32_t b : {0u, 1u, 2u, 3u, 4u, 6u})
        ASSERT_TRUE(Save(set, c, b).Written());
    const auto slotOf = [&](uint32_t b) { return test::ReadRawRecords(dir.PageFile())[1].slotOffsets[b]; };
    const auto expect = [&](uint32_t b, uint32_t offset, const std::vector<uint8_t> &got) {
        const std::vector<uint8_t> block = c.Block(b);
        EXPECT_EQ(std::vector<uint8_t>(block.begin() + offset, block.begin() + offset + got.size()), got)
            << "block " << b << " at " << offset;
    };
    std::vector<uint8_t> got(1000);

    c.readerKind = 2;
    CPlayerRunCache cache;
    // A first load brings its block alone.
    ASSERT_TRUE(set.ReadForReader(c, cache, 0, 4096, 1000, got.data()));
    expect(0, 4096, got);
    EXPECT_EQ(std::make_pair(0u, 1u), cache.KeptRun());
    // The next range of the block comes from the copy, even with the slot gone bad.
    test::WriteRaw(dir.PageFile(), slotOf(0) + kSlotHeaderSize + 9000, {0x5A});
    ASSERT_TRUE(set.ReadForReader(c, cache, 0, 8500, 1000, got.data()));
    expect(0, 8500, got);
    // Loads that follow each other bring twice as many blocks each time.
    ASSERT_TRUE(set.ReadForReader(c, cache, 1, 0, 1000, got.data()));
    expect(1, 0, got);
    EXPECT_EQ(std::make_pair(1u, 2u), cache.KeptRun());
    // Up to four, ending before the first block that is not stored; what the
    // run brought is served from memory.
    ASSERT_TRUE(set.ReadForReader(c, cache, 3, 100, 1000, got.data()));
    expect(3, 100, got);
    EXPECT_EQ(std::make_pair(3u, 2u), cache.KeptRun());
    test::WriteRaw(dir.PageFile(), slotOf(4) + kSlotHeaderSize + 2000, {0x5A});
    ASSERT_TRUE(set.ReadForReader(c, cache, 4, 1500, 1000, got.data()));
    expect(4, 1500, got);
    EXPECT_FALSE(set.ReadForReader(c, cache, 5, 0, 1000, got.data()));  // not stored
    // A load elsewhere brings one block again; the last block's short length
    // bounds the range.
    ASSERT_TRUE(set.ReadForReader(c, cache, 6, 4000, 1000, got.data()));
    expect(6, 4000, got);
    EXPECT_EQ(std::make_pair(6u, 1u), cache.KeptRun());
    EXPECT_FALSE(set.ReadForReader(c, cache, 6, 4001, 1000, got.data()));
    ASSERT_TRUE(set.ReadForReader(c, cache, 2, 0, 1000, got.data()));
    EXPECT_EQ(std::make_pair(2u, 1u), cache.KeptRun());

    // With no memory for a copy just the range is read, and nothing kept.
    StarvedCache starved;
    ASSERT_TRUE(set.ReadForReader(c, starved, 2, 10, 1000, got.data()));
    expect(2, 10, got);
    EXPECT_EQ(0, starved.keeps);

    // A download engine's read never touches the copy.
    c.readerKind = 1;
    StarvedCache unused;
    ASSERT_TRUE(set.ReadForReader(c, unused, 2, 0, 1000, got.data()));
    EXPECT_EQ(0, unused.calls);
}

TEST_F(PageFileSetTest, EveryReaderKindIsCheckedOncePerBlock)
{
    const CheckCase cases[] = {{"engine, by hash, whole block", false, kBlockDataSize, 1},
                               {"engine, by hash, part of the block", false, 4096, 1},
                               {"engine, by CRC, part of the block", true, 4096, 1},
                               {"player, by hash, whole block", false, kBlockDataSize, 2},
                               {"player, by CRC, part of the block", true, 4096, 2},
                               {"generated handle, by CRC, whole block", true, kBlockDataSize, 3},
                               {"generated handle, by hash, part of the block", false, 4096, 3}};
    uint8_t id = 10;
    for (const CheckCase &k : cases) {
        SCOPED_TRACE(k.what);
        MakeSmallPageFile(dir.PageFile());
        FakeContent c(id++, 4 * kBlockDataSize);
        c.DeclareChecks(0, k.withCrc);
        c.DeclareChecks(1, k.withCrc);
        std::vector<uint8_t> got;
        {
            CPageFileSet writer;
            ASSERT_TRUE(Save(writer, c, 0).Written());
            ASSERT_TRUE(Save(writer, c, 1).Written());
            EXPECT_TRUE(writer.IsVerified(c.hash, 0));  // stored by itself: never checked
        }
        const uint32_t slot0 = test::ReadRawRecords(dir.PageFile())[1].slotOffsets[0];
        // Inside the first sample of the sampled hash (the last 512 bytes of 16 KiB).
        test::WriteRaw(dir.PageFile(), slot0 + kSlotHeaderSize + 16000, {0x5A, 0x5A, 0x5A});

        CPageFileSet reader;
        c.readerKind = k.readerKind;
        ASSERT_TRUE(Read(reader, c, 1, 0, k.readLength, got));  // intact block passes
        EXPECT_TRUE(reader.IsVerified(c.hash, 1));
        const std::vector<uint8_t> b1 = c.Block(1);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), b1.begin()));
        EXPECT_FALSE(Read(reader, c, 0, 0, k.readLength, got));
        EXPECT_FALSE(reader.IsVerified(c.hash, 0));
        const std::vector<FileIndexRecord> onDisk = test::ReadRawRecords(dir.PageFile());
        ASSERT_EQ(2u, onDisk.size());
        EXPECT_FALSE(onDisk[1].blockSet.Test(0));
        EXPECT_TRUE(onDisk[1].blockSet.Test(1));
        for (uint32_t other : {1u, 2u, 3u}) {
            c.readerKind = other;
            EXPECT_FALSE(Read(reader, c, 0, 0, 16, got));
        }

        // A block that passed is not checked again, even once its bytes change.
        const uint32_t slot1 = onDisk[1].slotOffsets[1];
        test::WriteRaw(dir.PageFile(), slot1 + kSlotHeaderSize + 16000, {0x5A});
        c.readerKind = k.readerKind;
        EXPECT_TRUE(Read(reader, c, 1, 0, k.readLength, got));
        reader.Unload();
        DeleteFileA(dir.PageFile().c_str());
    }
}

TEST_F(PageFileSetTest, ABlockDroppedByItsCheckDoesNotStopTheRing)
{
    MakeSmallPageFile(dir.PageFile());  // slot 0 used
    CPageFileSet set;
    FakeContent bad(30, 1000), good(31, 16 * kBlockDataSize);
    bad.DeclareChecks(0, false);
    ASSERT_TRUE(Save(set, bad, 0).Written());  // slot 1
    test::WriteRaw(dir.PageFile(), SlotOffset(1) + kSlotHeaderSize, {0, 0, 0, 0});
    CPageFileSet reader;
    bad.readerKind = 1;
    std::vector<uint8_t> got;
    EXPECT_FALSE(Read(reader, bad, 0, 0, 1000, got));
    // The content keeps its record with no block, so that its directory is kept.
    const auto recordOf = [&](const Hash20 &h) -> std::unique_ptr<FileIndexRecord> {
        for (const FileIndexRecord &r : test::ReadRawRecords(dir.PageFile()))
            if (r.fileHash == h)
                return std::unique_ptr<FileIndexRecord>(new FileIndexRecord(r));
        return nullptr;
    };
    std::unique_ptr<FileIndexRecord> kept = recordOf(bad.hash);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->blockSet.Empty());
    EXPECT_EQ(2u, test::ReadRawRecords(dir.PageFile()).size());
    // Round the 7-slot ring twice: slot 1 is reused although no record names it.
    for (uint32_t b = 0; b < 16; ++b)
        EXPECT_TRUE(Save(set, good, b).Written()) << b;
    EXPECT_EQ(18u, set.FirstPageFile()->Header().writeCounter);
    // The record the ring emptied went; the one that was empty already stays.
    EXPECT_FALSE(recordOf(FakeContent(200, 0).hash));
    kept = recordOf(bad.hash);
    ASSERT_TRUE(kept) << "the ring removed a record it took no block from";
    EXPECT_TRUE(kept->blockSet.Empty());
}

TEST_F(PageFileSetTest, PgfpathWithoutAPageFileCreatesItThereAtTheFirstStore)
{
    // A page file in the root of C: (the prefix's drive) is not searched for.
    const std::string rootFile = "C:\\lmrds.pgf";
    struct RemoveAtEnd {
        std::string path;
        ~RemoveAtEnd() { DeleteFileA(path.c_str()); }
    } removeAtEnd{rootFile};
    DeleteFileA(rootFile.c_str());  // left by an interrupted run
    MakeSmallPageFile(rootFile);
    pgf.Set(dir.Path().c_str());  // making it recorded its directory
    FakeContent c(40, 3 * kBlockDataSize);
    std::vector<uint8_t> got;
    {
        CPageFileSet set;
        EXPECT_FALSE(set.LoadPageFiles());
        EXPECT_FALSE(Read(set, c, 0, 0, 10, got));
        EXPECT_FALSE(test::RawSize(dir.PageFile()));  // a read creates nothing
        ASSERT_TRUE(Save(set, c, 0).Written());
        ASSERT_TRUE(set.FirstPageFile());
        EXPECT_EQ(dir.PageFile(), set.FirstPageFile()->Path());
        EXPECT_TRUE(Read(set, c, 0, 0, 10, got));
    }
    EXPECT_EQ(dir.Path(), test::ReadIni("lmnetwork.ini", "vodnet", "pgfpath"));

    // A new set finds it again through the recorded directory, or through a value
    // that names the file itself.
    for (const std::string &value : {dir.Path(), dir.PageFile()}) {
        pgf.Set(value.c_str());
        CPageFileSet again;
        ASSERT_TRUE(again.LoadPageFiles()) << value;
        EXPECT_EQ(dir.PageFile(), again.FirstPageFile()->Path());
        EXPECT_TRUE(Read(again, c, 0, 0, 10, got));
    }

    // Without "pgfpath" the fixed drives are searched and the find is recorded.
    pgf.Set(nullptr);
    {
        CPageFileSet search;
        ASSERT_TRUE(search.LoadPageFiles());
        EXPECT_EQ(rootFile, search.FirstPageFile()->Path());
    }
    EXPECT_EQ("C:\\", test::ReadIni("lmnetwork.ini", "vodnet", "pgfpath"));
}

TEST_F(PageFileSetTest, WhileTheMappingExistsNoSecondPageFileIsMade)
{
    MakeSmallPageFile(dir.PageFile());
    CPageFileSet first;
    FakeContent a(50, 3 * kBlockDataSize), b(51, 3 * kBlockDataSize);
    ASSERT_TRUE(Save(first, a, 0).Written());

    test::ScratchDir other("other_dir");
    pgf.Set(other.Path().c_str());
    CPageFileSet second;
    ASSERT_TRUE(Save(second, b, 1).Written());
    EXPECT_FALSE(test::RawSize(other.PageFile()));
    ASSERT_TRUE(second.FirstPageFile());
    EXPECT_EQ(dir.PageFile(), second.FirstPageFile()->Path());
    EXPECT_NE(INVALID_HANDLE_VALUE, second.FirstPageFile()->FileHandle());  // found its file too

    // Each sees the other's block.
    std::vector<uint8_t> got;
    ASSERT_TRUE(Read(first, b, 1, 100, 64, got));
    const std::vector<uint8_t> b1 = b.Block(1), a0 = a.Block(0);
    EXPECT_EQ(std::vector<uint8_t>(b1.begin() + 100, b1.begin() + 164), got);
    ASSERT_TRUE(Read(second, a, 0, 0, 64, got));
    EXPECT_EQ(std::vector<uint8_t>(a0.begin(), a0.begin() + 64), got);
    EXPECT_EQ(3u, test::ReadRawRecords(dir.PageFile()).size());
}

TEST_F(PageFileSetTest, AStoreGivesUpWhenTheEventIsNotFreeInTime)
{
    MakeSmallPageFile(dir.PageFile());
    CPageFileSet set;
    FakeContent a(60, 3 * kBlockDataSize);
    SetStoreWaitLimitForTests(400);
    HANDLE holder = CreateEventA(nullptr, FALSE, TRUE, kWriteEventName);  // as the library makes it
    ASSERT_NE(nullptr, holder);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(holder, 1000));  // held by "someone else"
    const DWORD start = GetTickCount();
    EXPECT_FALSE(Save(set, a, 0).Stored());
    EXPECT_GE(GetTickCount() - start, 350u);
    SetEvent(holder);
    EXPECT_TRUE(Save(set, a, 0).Written());
    SetStoreWaitLimitForTests(0);
    CloseHandle(holder);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Slot headers damaged on disk: the record still points at the slot, but the
// slot does not hold that block, so nothing is served from it.
TEST_F(PageFileSetTest, ASlotThatDoesNotHoldTheBlockIsNeverServed)
{
    struct SlotDamage {
        const char *what;
        uint32_t at;
        std::vector<uint8_t> bytes;
    } damages[] = {
        {"block number 2048", 60, {0x00, 0x08, 0x00, 0x00}},
        {"another block number", 60, {0x01, 0x00, 0x00, 0x00}},
        {"another media file", 45, {0xFF}},
        {"not 0 at offset 16", 16, {0x01}},
        {"header length", 12, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"magic", 0, {'X'}},
    };
    uint8_t id = 70;
    for (const SlotDamage &d : damages) {
        SCOPED_TRACE(d.what);
        MakeSmallPageFile(dir.PageFile());
        FakeContent c(id++, 3 * kBlockDataSize);
        {
            CPageFileSet writer;
            ASSERT_TRUE(Save(writer, c, 0).Written());
        }
        test::WriteRaw(dir.PageFile(), SlotOffset(1) + d.at, d.bytes);
        {
            CPageFileSet reader;
            std::vector<uint8_t> got;
            EXPECT_FALSE(Read(reader, c, 0, 0, 100, got));
            ASSERT_TRUE(reader.FirstPageFile());
            EXPECT_TRUE(reader.FirstPageFile()->FindRecord(c.hash));  // the record itself loads
        }
        ASSERT_TRUE(DeleteFileA(dir.PageFile().c_str()));
    }
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// A process that cannot open the page file but finds the named mapping works
// through views alone, and still creates no page file of its own.
TEST_F(PageFileSetTest, AProcessWithoutTheFileWorksThroughTheMappingAlone)
{
    MakeSmallPageFile(dir.PageFile());
    PageFileHeader h = test::ReadRawHeader(dir.PageFile());
    h.SetPathText(dir.Path() + "\\moved\\lmrds.pgf");  // where nobody finds it
    test::WriteRawHeader(dir.PageFile(), h);
    CPageFileSet owner;
    ASSERT_TRUE(owner.LoadPageFiles());

    test::ScratchDir other("mapping_alone");
    pgf.Set(other.Path().c_str());
    CPageFileSet guest;
    FakeContent a(80, 3 * kBlockDataSize);
    ASSERT_TRUE(Save(guest, a, 1).Written());
    ASSERT_TRUE(guest.FirstPageFile());
    EXPECT_EQ(INVALID_HANDLE_VALUE, guest.FirstPageFile()->FileHandle());
    EXPECT_FALSE(test::RawSize(other.PageFile()));
    std::vector<uint8_t> got;
    ASSERT_TRUE(Read(guest, a, 1, 2097152 - 300, 300, got));
    const std::vector<uint8_t> a1 = a.Block(1);
    EXPECT_EQ(std::vector<uint8_t>(a1.end() - 300, a1.end()), got);
    // The block went into the owner's file.
    ASSERT_TRUE(Read(owner, a, 1, 0, 300, got));
    EXPECT_EQ(std::vector<uint8_t>(a1.begin(), a1.begin() + 300), got);
    EXPECT_EQ(2u, test::ReadRawRecords(dir.PageFile()).size());
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Another program's object under the mapping's name: no page file is made or
// kept, and the first store after the name is free makes one.
TEST_F(PageFileSetTest, AMappingNameHeldByAnotherKindOfObjectStoresNothingUntilItIsFree)
{
    CPageFileSet set;
    FakeContent a(90, 3 * kBlockDataSize);
    HANDLE squatter = CreateMutexA(nullptr, TRUE, kPageMapName);
    ASSERT_NE(nullptr, squatter);
    EXPECT_FALSE(set.LoadPageFiles());
    EXPECT_FALSE(Save(set, a, 0).Stored());
    EXPECT_FALSE(set.FirstPageFile());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(dir.PageFile().c_str())) << "an empty page file was left";
    CloseHandle(squatter);
    EXPECT_TRUE(Save(set, a, 0).Written());
    std::vector<uint8_t> got;
    EXPECT_TRUE(Read(set, a, 0, 0, 64, got));
}

// A stopped library: every handle and the mapping let go, so the file can be
// deleted; nothing is opened or made again until the next start.
TEST_F(PageFileSetTest, CloseLetsGoOfThePageFileAndOpensNothingUntilStart)
{
    MakeSmallPageFile(dir.PageFile());
    CPageFileSet set;
    FakeContent a(91, 3 * kBlockDataSize);
    ASSERT_TRUE(Save(set, a, 0).Written());
    set.Close();
    set.Close();  // nothing open: nothing happens
    EXPECT_FALSE(PageMapExists());
    ASSERT_TRUE(DeleteFileA(dir.PageFile().c_str())) << GetLastError();
    std::vector<uint8_t> got;
    EXPECT_FALSE(set.LoadPageFiles());
    EXPECT_FALSE(Read(set, a, 0, 0, 64, got));
    EXPECT_FALSE(Save(set, a, 0).Stored());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(dir.PageFile().c_str()));
    set.Start(false);
    EXPECT_TRUE(Save(set, a, 1).Written());
    EXPECT_TRUE(Read(set, a, 1, 0, 64, got));
}

}  // namespace
}  // namespace quillon

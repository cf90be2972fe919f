// The page file on a drive that fills up: drive Q:, a 24 MiB tmpfs that the
// "small_drive" fixture mounts (skipped without it). A page file is sparse
// there, so its slots and index pages take room only when first written; once
// the drive is full, stores must fail cleanly (the block stays with the caller),
// never crash the process, and reads must serve what was stored and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_support.h"
#include "storage/page_file_set.h"
#include "storage_test_support.h"

namespace quillon {
namespace {

using test::FakeContent;

const char kDrive[] = "Q:\\";
const std::string kPageFile = "Q:\\lmrds.pgf";
const std::string kFiller = "Q:\\filler.bin";

StoreResult Save(CPageFileSet &set, const FakeContent &c, uint32_t b)
{
    const std::vector<uint8_t> bytes = c.Block(b);
    return set.SaveBlock(c, b, bytes.data(), uint32_t(bytes.size()), Hash20{}).store;
}

// "served", "missing" or "WRONG" for a whole-block read.
std::string Read(CPageFileSet &set, const FakeContent &c, uint32_t b)
{
    const std::vector<uint8_t> expected = c.Block(b);
    std::vector<uint8_t> got(expected.size());
    uint32_t count = 0;
    if (!set.ReadRange(c, b, 0, uint32_t(got.size()), count, got.data()))
        return "missing";
    return got == expected ? "served" : "WRONG";
}

uint64_t FreeBytes()
{
    ULARGE_INTEGER available, total, free;
    return GetDiskFreeSpaceExA(kDrive, &available, &total, &free) ? free.QuadPart : 0;
}

// Writes a file until the drive has no room left; its size.
uint64_t FillDrive()
{
    HANDLE f = CreateFileA(kFiller.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, f);
    std::vector<uint8_t> chunk(65536, 0x5A);
    uint64_t size = 0;
    for (DWORD put = 0; WriteFile(f, chunk.data(), DWORD(chunk.size()), &put, nullptr) && put == chunk.size();)
        size += put;
    // The last pages: smaller writes until nothing fits.
    for (DWORD put = 0; WriteFile(f, chunk.data(), 4096, &put, nullptr) && put == 4096;)
        size += put;
    CloseHandle(f);
    return size;
}

class FullDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (GetDriveTypeA(kDrive) == DRIVE_NO_ROOT_DIR)
            GTEST_SKIP() << "no drive Q: (the small_drive fixture needs root and tmpfs)";
        const uint64_t free = FreeBytes() + test::RawSize(kPageFile) + test::RawSize(kFiller);
        if (free == 0 || free > (64ull << 20))
            GTEST_SKIP() << "drive Q: is not a small drive";
        Clean();
        pgf.reset(new test::ScopedPgfPath(kDrive));
    }
    void TearDown() override
    {
        pgf.reset();
        Clean();
    }
    static void Clean()
    {
        DeleteFileA(kFiller.c_str());
        DeleteFileA(kPageFile.c_str());
        DeleteFileA("Q:\\moved.pgf");
    }
    std::unique_ptr<test::ScopedPgfPath> pgf;
};

TEST_F(FullDrive, StoresFailCleanlyOnceTheDriveIsFullAndReadsStayRight)
{
    FakeContent a(1, 7 * kBlockDataSize), b(2, 3 * kBlockDataSize);
    {
        CPageFileSet set;
        ASSERT_TRUE(Save(set, a, 0).Written());  // creates a 20 MiB page file (7 slots)
        ASSERT_TRUE(Save(set, a, 1).Written());
        EXPECT_EQ(20971520u, test::RawSize(kPageFile));
        ASSERT_GT(FillDrive(), 0u);
        EXPECT_LT(FreeBytes(), 65536u);

        // Slot 2 was never written, so there is no room for it.
        EXPECT_FALSE(Save(set, a, 2).Stored());
        EXPECT_EQ("served", Read(set, a, 0));
        EXPECT_EQ("served", Read(set, a, 1));
        EXPECT_EQ("missing", Read(set, a, 2));
        // So for another process: its store fails, its reads are right.
        EXPECT_EQ(3u, test::RunWorker("store none 0 1 7 2 -", 60000));
        EXPECT_EQ(0u, test::RunWorker("check \"" + test::ProgramDir() + "\\full_check.txt\" 1:7", 60000));
        DeleteFileA((test::ProgramDir() + "\\full_check.txt").c_str());

        // Room again: the store that failed goes through.
        ASSERT_TRUE(DeleteFileA(kFiller.c_str()));
        EXPECT_TRUE(Save(set, a, 2).Written());
        EXPECT_EQ("served", Read(set, a, 2));
        // Fill the ring, then the drive again.
        for (uint32_t k = 3; k < 7; ++k)
            ASSERT_TRUE(Save(set, a, k).Written());
        ASSERT_TRUE(Save(set, b, 0).Written());  // the ring wraps: slot 0 again, a second record
        ASSERT_GT(FillDrive(), 0u);

        // A reused slot has its room, but a third record needs an index page
        // that was never written: the store fails and the index is unchanged.
        FakeContent c(3, kBlockDataSize);
        EXPECT_FALSE(Save(set, c, 0).Stored());
        EXPECT_EQ("missing", Read(set, c, 0));
        for (uint32_t k = 0; k < 7; ++k) {
            const std::string got = Read(set, a, k);
            EXPECT_NE("WRONG", got) << k;
            // Slot 1 (block 1 of a) was reused by the failed store.
            if (k >= 2) {
                EXPECT_EQ("served", got) << k;
            }
        }
        EXPECT_EQ("served", Read(set, b, 0));
        // A block of a media file that has a record fits the reused slot.
        EXPECT_TRUE(Save(set, b, 1).Written());
        EXPECT_EQ("served", Read(set, b, 1));
    }
    const std::vector<FileIndexRecord> records = test::ReadRawRecords(kPageFile);
    EXPECT_EQ(2u, records.size());
}

// A process that reaches the page file through the mapping alone (its file was
// renamed away) writes through views: on a full drive its store must fail, not
// end the process.
TEST_F(FullDrive, AProcessWithTheMappingAloneFailsItsStoreCleanly)
{
    const std::string unixPgf = test::UnixPath(kPageFile);
    ASSERT_FALSE(unixPgf.empty());
    const std::string moved = "Q:\\moved.pgf";
    FakeContent a(1, 7 * kBlockDataSize);
    {
        CPageFileSet set;
        ASSERT_TRUE(Save(set, a, 0).Written());
        ASSERT_TRUE(test::RunUnixProgram("/bin/mv " + unixPgf + " " + test::UnixPath("Q:\\") + "/moved.pgf",
                                         test::PathMissing, kPageFile, 30000));
        // Room enough: the newcomer stores through views.
        EXPECT_EQ(0u, test::RunWorker("store none 0 1 7 1 -", 60000));
        EXPECT_EQ("served", Read(set, a, 1));
        ASSERT_GT(FillDrive(), 0u);
        EXPECT_EQ(3u, test::RunWorker("store none 0 1 7 2 -", 60000)) << "0xC0000005 is a crash";
        EXPECT_FALSE(Save(set, a, 2).Stored());
        EXPECT_EQ(0u, test::RunWorker("check \"" + test::ProgramDir() + "\\full_check.txt\" 1:7", 60000));
        DeleteFileA((test::ProgramDir() + "\\full_check.txt").c_str());
        EXPECT_EQ("served", Read(set, a, 0));
        EXPECT_EQ("missing", Read(set, a, 2));
    }
    DeleteFileA(moved.c_str());
}

// A block stored anew into its own slot (the stored copy went bad, and the ring
// has come round to that slot) whose header goes in but whose data finds no
// room: the header must not stay valid over bytes that are not the block's.
TEST_F(FullDrive, AStoreWhoseDataCannotBeWrittenLeavesItsSlotUnreadable)
{
    FakeContent a(1, 7 * kBlockDataSize);  // no check values: stored bytes are served as they are
    {
        CPageFileSet set;
        for (uint32_t k = 0; k < 7; ++k)
            ASSERT_TRUE(Save(set, a, k).Written());  // the ring is full; the next store goes to slot 0
    }
    // Slot 0 keeps its header and loses its data: zeros that take no room.
    const uint32_t dataEnd = kFirstSlotOffset + kSlotSize;
    const uint32_t fileSize = uint32_t(test::RawSize(kPageFile));
    const std::vector<uint8_t> rest = test::ReadRaw(kPageFile, dataEnd, fileSize - dataEnd);
    ASSERT_EQ(fileSize - dataEnd, rest.size());
    test::SetRawSize(kPageFile, kFirstSlotOffset + kSlotHeaderSize);
    test::WriteRaw(kPageFile, dataEnd, rest);
    ASSERT_EQ(fileSize, test::RawSize(kPageFile));
    ASSERT_GT(FillDrive(), 0u);

    CPageFileSet set;
    ASSERT_EQ("WRONG", Read(set, a, 0)) << "a slot whose header names the block is served";
    EXPECT_FALSE(Save(set, a, 0).Stored()) << "no room for the block's data";
    EXPECT_EQ("missing", Read(set, a, 0)) << "the slot is read no more";
    EXPECT_EQ("served", Read(set, a, 1));
}

TEST_F(FullDrive, NoPageFileWhenTheDriveHasTooLittleRoom)
{
    // Leave less than 20 MiB free: no page file can be made.
    HANDLE f = CreateFileA(kFiller.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    std::vector<uint8_t> chunk(1 << 20, 1);
    for (int i = 0; i < 6; ++i) {
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(f, chunk.data(), DWORD(chunk.size()), &put, nullptr));
    }
    CloseHandle(f);
    ASSERT_LE(FreeBytes(), 20971520u);
    FakeContent a(1, 2 * kBlockDataSize);
    CPageFileSet set;
    EXPECT_FALSE(Save(set, a, 0).Stored());
    EXPECT_FALSE(Save(set, a, 1).Stored());
    EXPECT_EQ("missing", Read(set, a, 0));
}

}  // namespace
}  // namespace quillon

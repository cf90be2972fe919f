// Several wine processes of one prefix sharing the page file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "storage/page_file_set.h"
#include "storage_test_support.h"

namespace quillon {
namespace {

using test::FakeContent;

// Runs real worker processes against one page file to show that simultaneous stores neither lose
// nor overwrite blocks, and how stores and reads behave while another process holds the lock.
// Spawn starts a worker and hands its process handle to the caller; Finish waits for it, returns
// its exit code as the verdict and closes the handle. Named events set the order: they let the
// workers start together, report that the lock is held and tell the holder to let go.
constexpr uint32_t kBlocksPerProcess = 4;

HANDLE Spawn(const std::string &arguments)
{
    std::string command = "\"" + test::ProgramDir() + "\\pagefile_worker.exe\" " + arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA takes its command line as a writable buffer, so the text is copied into a
    // vector, which needs its own closing zero.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Takes over the handle and closes it on both paths. A process still running at the limit is ended
// and the caller gets 0xDEAD, which fails the checks for 0.
DWORD Finish(HANDLE process, DWORD limit)
{
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(process, limit) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    else
        TerminateProcess(process, 0xDEAD);
    CloseHandle(process);
    return code;
}

// The process id keeps two test runs at the same time apart; n separates the passes within one
// run.
std::string Name(const char *what, int n)
{
    return std::string("Local\\quillon_pgf_") + what + "_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(n);
}

TEST(PageFileProcesses, ProcessesStoringAtOnceLoseNoBlock)
{
    for (int processes : {2, 3}) {
        SCOPED_TRACE(processes);
        test::ScratchDir dir("processes_" + std::to_string(processes));
        test::ScopedPgfPath pgf(dir.Path());
        {
            CPageFileSave p(dir.PageFile());  // 100 MiB, 47 slots: no block is dropped
            p.SetFreeBytes(524288000);
            ASSERT_TRUE(p.Open(true).Opened());
            FakeContent seed(100, kBlockDataSize);
            ASSERT_TRUE(test::Store(p, seed, 0, seed.Block(0)).Written());
        }
        pgf.Set(dir.Path().c_str());

        HANDLE start = CreateEventA(nullptr, TRUE, FALSE, Name("start", processes).c_str());
        std::vector<HANDLE> workers;
        for (int id = 1; id <= processes; ++id) {
            workers.push_back(Spawn("store " + std::to_string(id) + " " + std::to_string(kBlocksPerProcess) + " " +
                                    Name("start", processes)));
            ASSERT_NE(nullptr, workers.back());
        }
        SetEvent(start);
        for (HANDLE w : workers)
            EXPECT_EQ(0u, Finish(w, 120000));
        CloseHandle(start);

        // Every block of every process in the index once, in a slot of its own.
        const std::vector<FileIndexRecord> records = test::ReadRawRecords(dir.PageFile());
        ASSERT_EQ(size_t(processes) + 1, records.size());
        EXPECT_EQ(uint32_t(processes) + 1, test::ReadRawHeader(dir.PageFile()).recordCount);
        EXPECT_EQ(uint32_t(processes) * kBlocksPerProcess + 1, test::ReadRawHeader(dir.PageFile()).writeCounter);
        std::set<uint32_t> slots;
        for (int id = 1; id <= processes; ++id) {
            const FakeContent c(uint8_t(id), kBlocksPerProcess * kBlockDataSize);
            int found = 0;
            for (const FileIndexRecord &r : records) {
                if (r.fileHash != c.hash)
                    continue;
                ++found;
                EXPECT_EQ(kBlocksPerProcess, r.storedBlocks);
                for (uint32_t b = 0; b < kBlocksPerProcess; ++b) {
                    EXPECT_TRUE(r.blockSet.Test(b));
                    slots.insert(r.slotOffsets[b]);
                }
            }
            EXPECT_EQ(1, found) << id;
        }
        EXPECT_EQ(size_t(processes) * kBlocksPerProcess, slots.size());

        // Readable by every process, and by this one.
        std::string ids;
        for (int id = 1; id <= processes; ++id)
            ids += " " + std::to_string(id);
        std::vector<HANDLE> verifiers;
        for (int k = 0; k < processes; ++k)
            verifiers.push_back(Spawn("verify " + std::to_string(kBlocksPerProcess) + ids));
        for (HANDLE v : verifiers)
            EXPECT_EQ(0u, Finish(v, 120000));
        CPageFileSet set;
        std::vector<uint8_t> got(kBlockDataSize);
        for (int id = 1; id <= processes; ++id) {
            const FakeContent c(uint8_t(id), kBlocksPerProcess * kBlockDataSize);
            uint32_t count = 0;
            ASSERT_TRUE(set.ReadRange(c, 3, 0, kBlockDataSize, count, got.data()));
            EXPECT_EQ(c.Block(3), got);
        }
    }
}

struct ReadArgs {
    CPageFileSet *set;
    const FakeContent *content;
    bool ok;
};

// Reads on a thread of its own so that the test can watch it block. The ok field has its result
// once the thread has ended.
DWORD WINAPI ReadBlockZero(void *p)
{
    auto *a = static_cast<ReadArgs *>(p);
    std::vector<uint8_t> got(1000);
    uint32_t count = 0;
    a->ok = a->set->ReadRange(*a->content, 0, 0, 1000, count, got.data());
    return 0;
}

TEST(PageFileProcesses, AHolderInAnotherProcessMakesStoresGiveUpAndReadsWait)
{
    test::ScratchDir dir("holder");
    test::ScopedPgfPath pgf(dir.Path());
    FakeContent c(7, 2 * kBlockDataSize);
    CPageFileSet set;
    {
        CPageFileSave p(dir.PageFile());
        p.SetFreeBytes(30ull << 20);
        ASSERT_TRUE(p.Open(true).Opened());
        ASSERT_TRUE(test::Store(p, c, 0, c.Block(0)).Written());
    }
    pgf.Set(dir.Path().c_str());
    ASSERT_TRUE(set.LoadPageFiles());

    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, Name("held", 0).c_str());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, Name("release", 0).c_str());
    HANDLE holder = Spawn("hold " + Name("held", 0) + " " + Name("release", 0));
    ASSERT_NE(nullptr, holder);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 60000));

    SetStoreWaitLimitForTests(500);
    const std::vector<uint8_t> bytes = c.Block(1);
    const DWORD start = GetTickCount();
    // A store that cannot get the event says so, apart from one that failed.
    const BlockSaveResult busy = set.SaveBlock(c, 1, bytes.data(), uint32_t(bytes.size()), Hash20{});
    EXPECT_EQ(BlockSaveResult::Outcome::kBusy, busy.outcome);
    EXPECT_FALSE(busy.store.Stored());
    EXPECT_GE(GetTickCount() - start, 450u);

    ReadArgs args{&set, &c, false};
    HANDLE reader = CreateThread(nullptr, 0, ReadBlockZero, &args, 0, nullptr);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(reader, 700));  // a read waits without limit
    SetEvent(release);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reader, 30000));
    EXPECT_TRUE(args.ok);
    EXPECT_EQ(0u, Finish(holder, 30000));
    const BlockSaveResult stored = set.SaveBlock(c, 1, bytes.data(), uint32_t(bytes.size()), Hash20{});
    EXPECT_TRUE(stored.store.Written());
    EXPECT_TRUE(stored.Stored());
    EXPECT_TRUE(stored.blockSet.Test(1));
    SetStoreWaitLimitForTests(0);
    CloseHandle(reader);
    CloseHandle(held);
    CloseHandle(release);
}

}  // namespace
}  // namespace quillon

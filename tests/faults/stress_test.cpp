// Three processes of one prefix store and read blocks of the same content and of
// contents of their own in one page file of 7 slots, so that the ring goes round
// many times. Afterwards every record is consistent with the slots, the index
// holds exactly the blocks of the last 7 slot writes, every block a download
// engine reads back verifies, and the 0x40D notices name exactly the blocks that
// the slot writes displaced, each told by the process that displaced it. Run
// once with processes of this build's kind, and once with 32-bit and 64-bit
// processes side by side: every byte they share is the same whichever wrote it.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "process_support.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"
#include "storage/page_file_set.h"
#include "storage_test_support.h"

namespace quillon {
namespace {

constexpr uint32_t kSlots = 7;
constexpr int kStoresEach = 100;
constexpr int kSeedId = 99;

using Block = std::pair<int, int>;

int IdOf(const Hash20 &hash)
{
    for (int id : {10, 11, 12, 50, kSeedId})
        if (test::FakeContent(uint8_t(id), kBlockDataSize).hash == hash)
            return id;
    return -1;
}

// Runs the ring with one worker process per directory (its fault_worker.exe)
// and reads everything back with a process of the last directory.
void RingRoundManyTimes(const std::vector<std::string> &workerDirs)
{
    const int kProcesses = int(workerDirs.size());
    test::ScratchDir dir("stress");
    test::ScopedPgfPath pgf(dir.Path());
    {
        CPageFileSave p(dir.PageFile());
        p.SetFreeBytes(30ull << 20);  // 20 MiB: 7 slots
        ASSERT_TRUE(p.Open(true).Opened());
        const test::FakeContent seed(kSeedId, kBlockDataSize);
        ASSERT_TRUE(test::Store(p, seed, 0, seed.Block(0)).Written());  // write counter 0
    }
    pgf.Set(dir.Path().c_str());

    const std::string startName = test::UniqueName("start");
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, startName.c_str());
    std::vector<HANDLE> workers;
    for (int i = 0; i < kProcesses; ++i) {
        workers.push_back(test::SpawnWorker("stress " + std::to_string(i) + " \"" +
                                                dir.File("log" + std::to_string(i)) + "\" " + startName + " " +
                                                std::to_string(kStoresEach),
                                            workerDirs[size_t(i)]));
        ASSERT_NE(nullptr, workers.back());
    }
    const DWORD began = GetTickCount();
    SetEvent(start);
    for (HANDLE w : workers)
        EXPECT_EQ(0u, test::FinishWorker(w, 600000)) << "a worker read wrong bytes, failed or hung";
    const DWORD took = GetTickCount() - began;
    CloseHandle(start);

    // What every process did, from its log.
    std::map<uint32_t, std::pair<Block, int>> written = {{0, {{kSeedId, 0}, -1}}};  // counter -> block, process
    std::vector<std::multiset<Block>> told(kProcesses);
    int alreadyStored = 0, failed = 0, reads = 0, served = 0, wrong = 0;
    for (int i = 0; i < kProcesses; ++i)
        for (const std::string &line : test::ReadLines(dir.File("log" + std::to_string(i)))) {
            char kind[8] = {};
            unsigned a = 0, b = 0, c = 0;
            const int n = std::sscanf(line.c_str(), "%7s %u %u %u", kind, &a, &b, &c);
            const std::string k(kind);
            if (k == "S" && n == 4) {
                EXPECT_TRUE(written.emplace(a, std::make_pair(Block(int(b), int(c)), i)).second)
                    << "counter " << a << " twice";
            } else if (k == "A") {
                ++alreadyStored;
            } else if (k == "F") {
                ++failed;
            } else if (k == "D" && n == 3) {
                told[i].insert(Block(int(a), int(b)));
            } else if (k == "R" && n == 3) {
                reads += int(a);
                served += int(b);
            } else if (k == "WRONG") {
                ++wrong;
            }
        }
    EXPECT_EQ(0, failed);
    EXPECT_EQ(0, wrong);
    // Slot writes are numbered without gaps: one store at a time on the machine.
    const uint32_t total = uint32_t(written.size());
    ASSERT_EQ(total - 1, written.rbegin()->first);
    EXPECT_EQ(kProcesses * kStoresEach, int(total - 1) + alreadyStored);

    // The notices: write k (k >= 7) displaced the block of write k - 7, and the
    // process that made write k told it; nothing else was told.
    std::vector<std::multiset<Block>> expected(kProcesses);
    for (uint32_t k = kSlots; k < total; ++k)
        expected[written[k].second].insert(written[k - kSlots].first);
    for (int i = 0; i < kProcesses; ++i)
        EXPECT_EQ(expected[i], told[i]) << "process " << i;

    // The page file: the blocks of the last 7 writes, each in its slot, and the
    // records agree with the header and the slot headers.
    const PageFileHeader h = test::ReadRawHeader(dir.PageFile());
    EXPECT_EQ(total, h.writeCounter);
    const std::vector<FileIndexRecord> records = test::ReadRawRecords(dir.PageFile());
    EXPECT_EQ(h.recordCount, records.size());
    std::set<Block> indexed, last;
    for (uint32_t k = total > kSlots ? total - kSlots : 0; k < total; ++k)
        last.insert(written[k].first);
    std::set<uint32_t> slotsUsed;
    for (const FileIndexRecord &r : records) {
        EXPECT_EQ(r.blockSet.Count(), r.storedBlocks);
        EXPECT_FALSE(r.blockSet.Empty());
        for (uint32_t b = 0; b < kMaxBlocks; ++b) {
            if (!r.blockSet.Test(b))
                continue;
            const Block blk(IdOf(r.fileHash), int(b));
            indexed.insert(blk);
            EXPECT_TRUE(slotsUsed.insert(r.slotOffsets[b]).second) << "two blocks in one slot";
            const std::vector<uint8_t> raw = test::ReadRaw(dir.PageFile(), r.slotOffsets[b], kSlotHeaderSize);
            SlotHeader s;
            ASSERT_TRUE(DecodeSlotHeader(raw.data(), raw.size(), s));
            EXPECT_TRUE(SlotHeaderHolds(s, r.fileHash, b)) << blk.first << ":" << blk.second;
            for (const auto &w : written)
                if (w.second.first == blk && w.first + kSlots >= total) {
                    EXPECT_EQ(SlotOffset(w.first % kSlots), r.slotOffsets[b]);
                }
        }
    }
    EXPECT_EQ(last, indexed);

    // A download engine and a player in a new process: every indexed block is
    // served and verifies, nothing else is served.
    const std::string file = dir.File("check.txt");
    EXPECT_EQ(0u,
              test::FinishWorker(
                  test::SpawnWorker("check \"" + file + "\" 10:12 11:12 12:12 50:12 99:1", workerDirs.back()), 180000));
    std::set<Block> readBack;
    for (const std::string &line : test::ReadLines(file)) {
        int id = 0, b = 0;
        char player[16] = {}, engine[16] = {};
        if (std::sscanf(line.c_str(), "%d %d %15s %15s", &id, &b, player, engine) == 4 &&
            std::string(player) == "served" && std::string(engine) == "served")
            readBack.insert({id, b});
    }
    EXPECT_EQ(indexed, readBack);

    size_t notices = 0;
    for (const auto &t : told)
        notices += t.size();
    std::printf("[stress] %d processes, %u slot writes (%u turns of a %u-slot ring), %d stores of blocks "
                "stored already, %zu dropped-block notices (all match), %d reads during the run (%d served, "
                "%d wrong), %zu records at the end, %lu ms\n",
                kProcesses, total, total / kSlots, kSlots, alreadyStored, notices, reads, served, wrong, records.size(),
                (unsigned long)took);
}

TEST(PageFileStress, ThreeProcessesRingRoundManyTimesAndEverythingAddsUp)
{
    RingRoundManyTimes({test::ProgramDir(), test::ProgramDir(), test::ProgramDir()});
}

// Two processes of the other kind and one of this one; the read-back process
// is of the other kind too.
TEST(PageFileStress, ProcessesOfBothKindsRingRoundManyTimesAndEverythingAddsUp)
{
    const std::string peer = test::PeerProgramDir();
    if (GetFileAttributesA((peer + "\\fault_worker.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no fault_worker.exe of the other kind in " << peer << " (build both kinds)";
    HANDLE probe = test::SpawnWorker("", peer);  // no arguments: prints its usage and ends
    ASSERT_NE(nullptr, probe);
    EXPECT_TRUE(test::OfTheOtherKind(probe)) << peer << " holds a worker of this process's own kind";
    test::FinishWorker(probe, 30000);
    RingRoundManyTimes({peer, test::ProgramDir(), peer});
}

}  // namespace
}  // namespace quillon

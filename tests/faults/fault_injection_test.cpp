// A storing process ended (TerminateProcess, from this process) at each step of
// a store, while this process keeps the page file open as a host with a player
// would. A new process must then load the page file, serve every block whose
// store had completed, and never hand out bytes that differ from the source;
// the page file must go on working. Each case prints what it lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process_support.h"
#include "storage/page_file_set.h"
#include "storage/store_steps.h"
#include "storage_test_support.h"

namespace quillon {
namespace {

constexpr uint64_t kSevenSlots = 30ull << 20;  // a 20 MiB page file: 7 slots
constexpr uint32_t kSlots = 7;
constexpr int kContentBlocks = 10;

using Block = std::pair<int, int>;  // (content id, block number)

// Which blocks a ring of kSlots slots holds after a sequence of stores.
struct Ring {
    std::vector<Block> slots = std::vector<Block>(kSlots, Block(-1, -1));
    uint32_t counter = 0;
    std::set<Block> Held() const
    {
        std::set<Block> held;
        for (const Block &b : slots)
            if (b.first >= 0)
                held.insert(b);
        return held;
    }
    // The block the store of b would drop (or (-1, -1)); b itself when stored already.
    Block Displaced(const Block &b) const { return Held().count(b) ? b : slots[counter % kSlots]; }
    void Store(const Block &b)
    {
        if (Held().count(b))
            return;
        slots[counter % kSlots] = b;
        ++counter;
    }
};

struct Scenario {
    const char *name;
    std::vector<Block> setup;
    Block crash;  // the store that is ended
    Block after;  // a store made afterwards by another process
};

void PrintTo(const Scenario &sc, std::ostream *os)
{
    *os << sc.name;
}

const Scenario kScenarios[] = {
    // The ring is full; a new media file's first block displaces block 0 of A.
    {"new_file_ring_full", {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}}, {2, 0}, {2, 1}},
    // H's next block displaces X's only block: X's record goes, H's stays.
    {"drops_last_block_of_other", {{3, 0}, {4, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}}, {3, 7}, {3, 8}},
    // A new media file displaces X's only block: one record goes, one comes.
    {"replaces_a_record", {{4, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}}, {5, 0}, {5, 1}},
    // The index shrank once, leaving an old copy of P's record below it; then a
    // new media file's record makes it grow over that copy again.
    {"grows_over_an_old_copy",
     {{6, 0}, {7, 0}, {6, 1}, {6, 2}, {6, 3}, {6, 4}, {6, 5}, {6, 6}, {6, 7}, {6, 8}},
     {8, 0},
     {8, 1}},
    // Room left: another block of a stored media file.
    {"adds_to_a_record", {{1, 0}, {1, 1}, {2, 0}}, {1, 2}, {2, 1}},
};

std::string Text(const std::set<Block> &blocks)
{
    if (blocks.empty())
        return "none";
    std::ostringstream s;
    for (const Block &b : blocks)
        s << (s.tellp() ? " " : "") << b.first << ":" << b.second;
    return s.str();
}

struct CheckResult {
    DWORD code = 0xDEAD;
    std::set<Block> served;  // served to the player and to the download engine
    std::set<Block> wrong;
};

CheckResult Check(const test::ScratchDir &dir, const std::set<int> &ids)
{
    CheckResult r;
    const std::string file = dir.File("check.txt");
    std::string args = "check \"" + file + "\"";
    for (int id : ids)
        args += " " + std::to_string(id) + ":" + std::to_string(kContentBlocks);
    r.code = test::RunWorker(args, 120000);
    for (const std::string &line : test::ReadLines(file)) {
        int id = 0, b = 0;
        char player[16] = {}, engine[16] = {};
        if (std::sscanf(line.c_str(), "%d %d %15s %15s", &id, &b, player, engine) != 4)
            continue;
        if (std::string(player) == "WRONG" || std::string(engine) == "WRONG")
            r.wrong.insert({id, b});
        if (std::string(player) == "served" && std::string(engine) == "served")
            r.served.insert({id, b});
    }
    DeleteFileA(file.c_str());
    return r;
}

std::string StoreArgs(const std::string &step, uint32_t ordinal, const Block &b, const std::string &event)
{
    return "store " + step + " " + std::to_string(ordinal) + " " + std::to_string(b.first) + " " +
           std::to_string(kContentBlocks) + " " + std::to_string(b.second) + " " + event;
}

// One case; false when the store finished before reaching the step.
bool RunCase(const Scenario &sc, StoreStep step, uint32_t ordinal)
{
    std::string label = std::string(sc.name) + " " + StoreStepName(step);
    if (step == StoreStep::kIndexRecordWritten)
        label += "#" + std::to_string(ordinal);
    SCOPED_TRACE(label);
    test::ScratchDir dir("fault");
    test::ScopedPgfPath pgf(dir.Path());
    Ring ring;
    std::set<int> ids = {sc.crash.first, sc.after.first};
    {
        CPageFileSave p(dir.PageFile());
        p.SetFreeBytes(kSevenSlots);
        EXPECT_TRUE(p.Open(true).Opened());
        for (const Block &b : sc.setup) {
            const test::FakeContent c(uint8_t(b.first), kContentBlocks * kBlockDataSize);
            EXPECT_TRUE(test::Store(p, c, uint32_t(b.second), c.Block(uint32_t(b.second))).Stored());
            ring.Store(b);
            ids.insert(b.first);
        }
    }
    pgf.Set(dir.Path().c_str());
    const std::set<Block> before = ring.Held();
    const Block displaced = ring.Displaced(sc.crash);

    bool reached = false;
    std::string line;
    {
        CPageFileSet bystander;  // a host process that keeps the page file open
        EXPECT_TRUE(bystander.LoadPageFiles());
        const std::string event = test::UniqueName("reached");
        HANDLE reachedEvent = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
        HANDLE worker = test::SpawnWorker(StoreArgs(StoreStepName(step), ordinal, sc.crash, event));
        EXPECT_NE(nullptr, worker);
        HANDLE waitFor[2] = {reachedEvent, worker};
        const DWORD woke = WaitForMultipleObjects(2, waitFor, FALSE, 120000);
        reached = woke == WAIT_OBJECT_0;
        if (reached) {
            EXPECT_TRUE(TerminateProcess(worker, 0xDEAD));
        }
        const DWORD storeCode = test::FinishWorker(worker, 30000);
        CloseHandle(reachedEvent);
        if (!reached) {
            EXPECT_EQ(WAIT_OBJECT_0 + 1, woke);
            EXPECT_EQ(0u, storeCode) << "the store failed without being stopped";
            return false;
        }

        // A new process loads the page file and reads every block.
        const CheckResult first = Check(dir, ids);
        EXPECT_NE(0xDEADu, first.code) << "the check did not finish (page file lock never given back?)";
        EXPECT_TRUE(first.wrong.empty()) << "wrong bytes for " << Text(first.wrong);
        std::set<Block> mustServe = before, lost;
        if (step != StoreStep::kBeforeSlot && displaced != sc.crash)
            mustServe.erase(displaced);
        for (const Block &b : mustServe)
            if (!first.served.count(b))
                lost.insert(b);
        EXPECT_TRUE(lost.empty()) << "completed stores not served: " << Text(lost);
        if (step == StoreStep::kStored) {
            EXPECT_TRUE(first.served.count(sc.crash)) << "a store ended after it completed lost its block";
        }
        std::set<Block> unexpected;
        for (const Block &b : first.served)
            if (!before.count(b) && b != sc.crash)
                unexpected.insert(b);
        EXPECT_TRUE(unexpected.empty()) << Text(unexpected);

        // The page file goes on working: another process stores, and nothing
        // read afterwards is wrong.
        const DWORD afterCode = test::RunWorker(StoreArgs("none", 0, sc.after, "-"), 120000);
        EXPECT_EQ(0u, afterCode) << "a store after the fault failed";
        const CheckResult second = Check(dir, ids);
        EXPECT_EQ(0u, second.code);
        EXPECT_TRUE(second.wrong.empty()) << "wrong bytes for " << Text(second.wrong);
        EXPECT_TRUE(second.served.count(sc.after));

        std::set<Block> gone;  // what the fault cost, beyond the store's own block
        for (const Block &b : before)
            if (!first.served.count(b))
                gone.insert(b);
        line = "[fault] " + label + ": not served afterwards " + Text(gone) + " (displaced " +
               (displaced.first >= 0 && displaced != sc.crash ? Text({displaced}) : std::string("none")) +
               "); its own block " + (first.served.count(sc.crash) ? "served" : "not served") + "; wrong bytes " +
               Text(first.wrong) + "; next store " + (afterCode == 0 ? "ok" : "FAILED");
    }
    std::printf("%s\n", line.c_str());
    return true;
}

class PageFileFaults : public ::testing::TestWithParam<Scenario> { };

TEST_P(PageFileFaults, AStoreEndedAtAnyStepLeavesAPageFileThatServesWhatWasStoredAndNothingWrong)
{
    const Scenario &sc = GetParam();
    for (StoreStep step : {StoreStep::kBeforeSlot, StoreStep::kSlotHeaderWritten, StoreStep::kSlotWritten,
                           StoreStep::kHeaderWritten, StoreStep::kStored})
        EXPECT_TRUE(RunCase(sc, step, 0)) << sc.name << " never reached " << StoreStepName(step);
    // Every record write of the index, as many as the store makes.
    for (uint32_t n = 1; n <= 8 && RunCase(sc, StoreStep::kIndexRecordWritten, n); ++n) {
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, PageFileFaults, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon

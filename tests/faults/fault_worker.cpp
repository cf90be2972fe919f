// Helper process of the fault and stress tests; it uses the page file of the
// prefix as any process of the machine would.
//   fault_worker store <step> <ordinal> <id> <blocks> <block> <reached event>
//       stores block <block> of content <id> (of <blocks> blocks); at the step
//       (see StoreStepName; "none" for none) it sets the event and waits to be
//       ended. Exit 0 when stored, 3 when the store failed.
//   fault_worker hold <held event>
//       takes the write-protect lock, sets the event and waits to be ended.
//   fault_worker stress <index> <log file> <start event> <stores>
//       after the event, makes <stores> stores of random blocks of its own
//       content (10 + index) and of the shared content 50 (12 blocks each), each
//       followed by reads as a player and as a download engine; logs
//       "S <write counter> <id> <block>" per block written, "A <id> <block>" per
//       block found stored already, "F <id> <block>" per failed store,
//       "D <id> <block>" per 0x40D received, "R <reads> <served>" at the end and
//       "WRONG <id> <block>" for a read with wrong bytes (exit 30).
//   fault_worker check <result file> <id>:<blocks> ...
//       reads every block of each content as a player and as a download engine
//       and writes "<id> <block> <player> <engine>" lines, each "served",
//       "missing" or "WRONG". Exit 0 unless some read gave wrong bytes (30).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/notice_poster.h"
#include "storage/page_file_set.h"
#include "storage/store_steps.h"
#include "storage_test_support.h"
#include "threads/lock.h"

using namespace quillon;

namespace {

StoreStep g_step;
uint32_t g_ordinal = 0;
HANDLE g_reached = nullptr;

void StopHere(StoreStep step, uint32_t ordinal)
{
    if (step != g_step || (step == StoreStep::kIndexRecordWritten && ordinal != g_ordinal))
        return;
    SetEvent(g_reached);
    // Wait to be ended; a process left alone goes on after a while.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, 120000);
    CloseHandle(never);
}

bool StepByName(const std::string &name, StoreStep &step)
{
    for (uint32_t s = 0; s <= uint32_t(StoreStep::kStored); ++s)
        if (name == StoreStepName(StoreStep(s))) {
            step = StoreStep(s);
            return true;
        }
    return false;
}

StoreResult Save(CPageFileSet &set, const test::FakeContent &c, uint32_t b)
{
    const std::vector<uint8_t> bytes = c.Block(b);
    return set.SaveBlock(c, b, bytes.data(), uint32_t(bytes.size()), Hash20{}).store;
}

int Store(char **argv)
{
    const std::string stepName = argv[2];
    if (stepName != "none") {
        if (!StepByName(stepName, g_step))
            return 2;
        g_ordinal = uint32_t(std::atoi(argv[3]));
        g_reached = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[7]);
        if (!g_reached)
            return 2;
        SetStoreStepHookForTests(StopHere);
    }
    const test::FakeContent c(uint8_t(std::atoi(argv[4])), uint32_t(std::atoi(argv[5])) * kBlockDataSize);
    CPageFileSet set;
    return Save(set, c, uint32_t(std::atoi(argv[6]))).Stored() ? 0 : 3;
}

const char *ReadOutcome(CPageFileSet &set, const test::FakeContent &c, uint32_t b, std::vector<uint8_t> &got)
{
    const std::vector<uint8_t> expected = c.Block(b);
    got.assign(expected.size(), 0);
    uint32_t count = 0;
    if (!set.ReadRange(c, b, 0, uint32_t(expected.size()), count, got.data()))
        return "missing";
    return count == expected.size() && got == expected ? "served" : "WRONG";
}

int Check(int argc, char **argv)
{
    FILE *out = std::fopen(argv[2], "w");
    if (!out)
        return 2;
    CPageFileSet set;
    bool wrong = false;
    std::vector<uint8_t> got;
    for (int i = 3; i < argc; ++i) {
        int id = 0, blocks = 0;
        if (std::sscanf(argv[i], "%d:%d", &id, &blocks) != 2)
            return 2;
        test::FakeContent player(uint8_t(id), uint32_t(blocks) * kBlockDataSize);
        test::FakeContent engine(uint8_t(id), uint32_t(blocks) * kBlockDataSize);
        engine.readerKind = 1;
        for (int b = 0; b < blocks; ++b)
            engine.DeclareChecks(uint32_t(b), true);
        for (int b = 0; b < blocks; ++b) {
            const char *p = ReadOutcome(set, player, uint32_t(b), got);
            const char *e = ReadOutcome(set, engine, uint32_t(b), got);
            wrong = wrong || std::strcmp(p, "WRONG") == 0 || std::strcmp(e, "WRONG") == 0;
            std::fprintf(out, "%d %d %s %s\n", id, b, p, e);
        }
    }
    std::fclose(out);
    return wrong ? 30 : 0;
}

// Collects 0x40D notices on a thread of its own, as the relay would.
class DropCollector {
public:
    DropCollector()
    {
        m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_flushed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_thread = CreateThread(nullptr, 0, Loop, this, 0, &m_threadId);
        WaitForSingleObject(m_ready, 10000);
    }
    ~DropCollector()
    {
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread, 10000);
        CloseHandle(m_thread);
        CloseHandle(m_ready);
        CloseHandle(m_flushed);
    }
    DWORD ThreadId() const { return m_threadId; }
    // Every notice posted before this call, once the thread has taken them all.
    std::vector<DroppedBlockEntry> Drain()
    {
        PostThreadMessageA(m_threadId, WM_APP, 0, 0);
        WaitForSingleObject(m_flushed, 30000);
        return m_entries;
    }

private:
    static DWORD WINAPI Loop(void *p)
    {
        auto *self = static_cast<DropCollector *>(p);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(self->m_ready);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_APP) {
                SetEvent(self->m_flushed);
            } else if (msg.message == QUILLON_MSG_BLOCK_DROPPED && msg.wParam) {
                auto *entry = reinterpret_cast<DroppedBlockEntry *>(msg.wParam);
                self->m_entries.push_back(*entry);
                HeapFree(GetProcessHeap(), 0, entry);
            }
        }
        return 0;
    }
    HANDLE m_thread = nullptr, m_ready = nullptr, m_flushed = nullptr;
    DWORD m_threadId = 0;
    std::vector<DroppedBlockEntry> m_entries;  // touched by the thread until Drain returns
};

int Stress(char **argv)
{
    const int index = std::atoi(argv[2]);
    FILE *log = std::fopen(argv[3], "w");
    HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
    const int stores = std::atoi(argv[5]);
    if (!log || !start || WaitForSingleObject(start, 60000) != WAIT_OBJECT_0)
        return 2;
    constexpr uint32_t kBlocks = 12;
    const int ids[2] = {10 + index, 50};
    std::vector<test::FakeContent> players, engines;
    for (int id : ids) {
        players.emplace_back(uint8_t(id), kBlocks * kBlockDataSize);
        engines.emplace_back(uint8_t(id), kBlocks * kBlockDataSize);
        engines.back().readerKind = 1;
        for (uint32_t b = 0; b < kBlocks; ++b)
            engines.back().DeclareChecks(b, true);
    }
    // Every process also reads the others' own contents.
    for (int other = 0; other < 3; ++other)
        if (other != index) {
            engines.emplace_back(uint8_t(10 + other), kBlocks * kBlockDataSize);
            engines.back().readerKind = 1;
            for (uint32_t b = 0; b < kBlocks; ++b)
                engines.back().DeclareChecks(b, true);
        }
    DropCollector drops;
    CNoticePoster poster(drops.ThreadId());
    CPageFileSet set;
    set.SetNoticeSink(&poster);
    uint32_t x = 2654435761u * uint32_t(index + 1);
    auto next = [&x](uint32_t n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % n;
    };
    int reads = 0, served = 0;
    bool wrong = false;
    std::vector<uint8_t> got;
    for (int i = 0; i < stores; ++i) {
        const test::FakeContent &c = players[next(2)];
        const uint32_t b = next(kBlocks);
        const StoreResult r = Save(set, c, b);
        const int id = c.hash == players[0].hash ? ids[0] : ids[1];
        if (r.Written()) {
            uint32_t counter = 0;
            {
                CLockGuard guard(set.Lock());
                if (CPageFileSet::PageFileRef p = set.FirstPageFile())
                    counter = p->Header().writeCounter - 1;
            }
            std::fprintf(log, "S %u %d %u\n", counter, id, b);
        } else {
            std::fprintf(log, "%s %d %u\n", r.Stored() ? "A" : "F", id, b);
        }
        // The block just stored as a player, then two random blocks of any
        // content as a download engine (checked when another process stored them).
        for (int k = 0; k < 3; ++k) {
            const test::FakeContent &rc = k == 0 ? c : engines[next(uint32_t(engines.size()))];
            const uint32_t rb = k == 0 ? b : next(kBlocks);
            const char *outcome = ReadOutcome(set, rc, rb, got);
            ++reads;
            served += std::strcmp(outcome, "served") == 0;
            if (std::strcmp(outcome, "WRONG") == 0) {
                wrong = true;
                std::fprintf(log, "WRONG %d %u\n", int(rc.hash[0]), rb);
            }
        }
    }
    for (const DroppedBlockEntry &d : drops.Drain()) {
        int id = -1;
        for (int candidate : {10, 11, 12, 50, 99})
            if (test::FakeContent(uint8_t(candidate), kBlockDataSize).hash[0] == d.file_hash[0])
                id = candidate;
        std::fprintf(log, "D %d %u\n", id, d.block);
    }
    std::fprintf(log, "R %d %d\n", reads, served);
    std::fclose(log);
    return wrong ? 30 : 0;
}

int Hold(const char *heldName)
{
    HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, heldName);
    CWriteProtectEvent lock;
    if (!held || !lock.Acquire(10000))
        return 2;
    SetEvent(held);
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, 120000);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::string(argv[1]) == "hold")
        return Hold(argv[2]);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "store" && argc >= 8)
        return Store(argv);
    if (mode == "stress" && argc >= 6)
        return Stress(argv);
    if (mode == "check" && argc >= 3)
        return Check(argc, argv);
    return 1;
}

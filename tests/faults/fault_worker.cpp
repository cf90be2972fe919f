// Helper process of the fault and stress tests; it uses the page file of the
// prefix as any process of the machine would.
//   fault_worker store <step> <ordinal> <id> <blocks> <block> <reached event>
//       stores block <block> of content <id> (of <blocks> blocks); at the step
//       (see StoreStepName; "none" for none) it sets the event and waits to be
//       ended. Exit 0 when stored, 3 when the store failed.
//   fault_worker hold <held event>
//       takes the write-protect lock, sets the event and waits to be ended.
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

#include "storage/page_file_set.h"
#include "storage/store_steps.h"
#include "storage_test_support.h"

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

DWORD Save(CPageFileSet &set, const test::FakeContent &c, uint32_t b)
{
    const std::vector<uint8_t> bytes = c.Block(b);
    const BlockStoreRequest r = test::RequestFor(c, b, bytes);
    return set.SaveBlock(c, b, &r, sizeof r);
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
    return Save(set, c, uint32_t(std::atoi(argv[6]))) == kStoreFailed ? 3 : 0;
}

const char *ReadOutcome(CPageFileSet &set, const test::FakeContent &c, uint32_t b, std::vector<uint8_t> &got)
{
    const std::vector<uint8_t> expected = c.Block(b);
    got.assign(expected.size(), 0);
    uint32_t count = 0;
    if (!set.ReadRange(c, b, 0, b, uint32_t(expected.size()), count, got.data()))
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
    if (mode == "check" && argc >= 3)
        return Check(argc, argv);
    return 1;
}

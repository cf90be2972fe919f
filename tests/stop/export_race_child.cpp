// A host process whose threads call GetDelayTmCnt and RegMessageRecv without
// pause while the library is started and stopped 100 times. Run by
// export_race_test with the heap filling freed blocks, so that a call that
// uses a manager a stop has deleted crashes, hangs or answers wrongly instead
// of reading stale bytes that still look right. Prints one line per fault and
// exits with kPassed when everything held.
//
// One caller asks for a content ID of many megabytes, which the library copies
// before it looks the content up, so that it is nearly always inside the call.
// At each stop it is suspended where it happens to be and resumed once the
// stop has ended, or has waited a while for that caller to leave the library.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "host_support.h"

namespace {

const int kPassed = 42;
const int kFreeCallers = 3;
const int kCycles = 100;
const int kRegistrationsPerCaller = 500;  // never removed: each one is kept for good
// How long a stop may take while the suspended caller is held: a stop that
// waits for that caller to leave the library ends only after the resume.
const DWORD kHeldStopLimitMs = 400;

struct Shared {
    testhost::Library *lib = nullptr;
    const char *contentId = nullptr;
    DWORD receiver = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::atomic<long> nonZeroCounts{0};
    std::atomic<long> refused{0};
};

// Nobody opens the content: it has waited for nothing whatever state the
// library is in, so any count but 0 was read from memory that is no manager.
void CallDelayCount(Shared &s, const char *id)
{
    if (s.lib->GetDelayTmCnt(id) != 0)
        ++s.nonZeroCounts;
    ++s.calls;
}

DWORD WINAPI CallBoth(void *p)
{
    Shared &s = *static_cast<Shared *>(p);
    for (long n = 0; !s.stop.load(); ++n) {
        CallDelayCount(s, s.contentId);
        if (n < kRegistrationsPerCaller && s.lib->RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, s.receiver) != 1)
            ++s.refused;
    }
    return 0;
}

struct LongCaller {
    Shared *shared;
    std::string id;
};

DWORD WINAPI CallWithLongId(void *p)
{
    LongCaller &c = *static_cast<LongCaller *>(p);
    while (!c.shared->stop.load())
        CallDelayCount(*c.shared, c.id.c_str());
    return 0;
}

// Stops the library each time it is asked to, on a thread made beforehand:
// while the caller is suspended the main thread makes no call that could wait
// for a lock that caller holds.
struct Stopper {
    testhost::Library *lib;
    HANDLE go;
    HANDLE done;
    std::atomic<bool> quit{false};
};

DWORD WINAPI StopOnRequest(void *p)
{
    Stopper &s = *static_cast<Stopper *>(p);
    while (WaitForSingleObject(s.go, INFINITE) == WAIT_OBJECT_0 && !s.quit.load()) {
        s.lib->Uninitial();
        SetEvent(s.done);
    }
    return 0;
}

bool HoldSuspended(HANDLE thread)
{
    if (SuspendThread(thread) == static_cast<DWORD>(-1))
        return false;
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(thread, &context);  // returns once the thread has stopped
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::printf("usage: export_race_child <root>\n");
        return 2;
    }
    testhost::Library lib;
    if (!lib.Load()) {
        std::printf("quillon.dll did not load\n");
        return 3;
    }
    Shared s;
    s.lib = &lib;
    s.contentId = "0123456789abcdef0123456789abcdef01234567";
    s.receiver = GetCurrentThreadId();
    LongCaller longCaller{&s, std::string(16u << 20, 'a')};
    Stopper stopper{&lib, CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};

    std::vector<HANDLE> threads;
    for (int i = 0; i < kFreeCallers; ++i)
        threads.push_back(CreateThread(nullptr, 0, &CallBoth, &s, 0, nullptr));
    HANDLE held = CreateThread(nullptr, 0, &CallWithLongId, &longCaller, 0, nullptr);
    threads.push_back(held);
    HANDLE stopThread = CreateThread(nullptr, 0, &StopOnRequest, &stopper, 0, nullptr);
    for (HANDLE t : threads) {
        if (t == nullptr || stopThread == nullptr || stopper.go == nullptr || stopper.done == nullptr) {
            std::printf("threads or events not created\n");
            return 4;
        }
    }

    int faults = 0;
    for (int cycle = 0; cycle < kCycles && faults == 0; ++cycle) {
        lib.InitialRootDir(argv[1]);
        if (!HoldSuspended(held)) {
            std::printf("the long-ID caller could not be suspended\n");
            return 4;
        }
        SetEvent(stopper.go);
        WaitForSingleObject(stopper.done, kHeldStopLimitMs);
        ResumeThread(held);
        if (WaitForSingleObject(stopper.done, 0) != WAIT_OBJECT_0 &&
            WaitForSingleObject(stopper.done, 60000) != WAIT_OBJECT_0) {
            std::printf("cycle %d: the stop did not end\n", cycle);
            ++faults;
        }
    }
    s.stop = true;
    if (WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 60000) != WAIT_OBJECT_0) {
        std::printf("caller threads did not end\n");
        return 5;
    }
    stopper.quit = true;
    SetEvent(stopper.go);
    WaitForSingleObject(stopThread, 60000);

    if (s.nonZeroCounts.load() != 0) {
        std::printf("GetDelayTmCnt answered non-zero %ld times for a content nobody opened\n", s.nonZeroCounts.load());
        ++faults;
    }
    if (s.refused.load() != 0) {
        std::printf("RegMessageRecv refused 0x40A %ld times\n", s.refused.load());
        ++faults;
    }
    std::printf("%ld calls over %d start/stop cycles\n", s.calls.load(), kCycles);
    std::fflush(stdout);
    lib.StopAndUnload();
    return faults == 0 ? kPassed : 1;
}

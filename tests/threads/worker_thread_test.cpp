#include <windows.h>

#include <gtest/gtest.h>

#include "threads/worker_thread.h"

using quillon::CWorkerThread;

namespace {

// A thread whose Run blocks until released (or forever), counting its runs.
class Blocking : public CWorkerThread {
public:
    Blocking() { release = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Blocking() override { CloseHandle(release); }
    HANDLE release;
    volatile LONG runs = 0;

protected:
    DWORD Run() override
    {
        InterlockedIncrement(&runs);
        WaitForSingleObject(release, INFINITE);
        return 7;
    }
};

class Quick : public CWorkerThread {
protected:
    DWORD Run() override { return 3; }
};

// Counts how often the event it waits on was set, and ends by itself (exit
// code 7) once it was set `needed` times.
class EventCounter : public CWorkerThread {
public:
    explicit EventCounter(LONG needed = 3) : needed(needed) { }
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const LONG needed;
    volatile LONG sets = 0;
    ~EventCounter() override { CloseHandle(event); }

protected:
    DWORD Run() override
    {
        while (sets < needed)
            if (WaitForSingleObject(event, 5000) == WAIT_OBJECT_0)
                InterlockedIncrement(&sets);
        return 7;
    }
};

bool WaitUntilStopped(CWorkerThread &t, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 10) {
        if (!t.IsRunning())
            return true;
        Sleep(10);
    }
    return !t.IsRunning();
}

DWORD ExitCodeOf(HANDLE h)
{
    WaitForSingleObject(h, 5000);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    return code;
}

}  // namespace

TEST(WorkerThread, StartWhileRunningIsRefusedButTakesTheName)
{
    Blocking t;
    EXPECT_TRUE(t.Start(nullptr));
    EXPECT_EQ(t.GetName(), "");
    DWORD id = t.GetThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.Start("second"));
    EXPECT_EQ(t.GetName(), "second");
    EXPECT_EQ(t.GetThreadId(), id);
    SetEvent(t.release);
    EXPECT_TRUE(t.Stop(nullptr, 5000));
    EXPECT_EQ(t.runs, 1) << "no second thread ran";
}

TEST(WorkerThread, AThreadThatEndedCanBeStartedAgainWithANewId)
{
    Quick t;
    ASSERT_TRUE(t.Start("quick"));
    DWORD first = t.GetThreadId();
    ASSERT_TRUE(WaitUntilStopped(t, 5000));
    ASSERT_TRUE(t.Start(nullptr));
    EXPECT_EQ(t.GetName(), "quick");
    EXPECT_NE(t.GetThreadId(), first);
    EXPECT_TRUE(t.Stop(nullptr, 5000));
    EXPECT_TRUE(t.Stop(nullptr, 5000)) << "stopping an ended thread returns at once";
}

TEST(WorkerThread, StopTerminatesAThreadThatDoesNotEndInTime)
{
    Blocking t;
    ASSERT_TRUE(t.Start("stuck"));
    HANDLE h = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, t.GetThreadId());
    ASSERT_NE(h, nullptr);
    while (t.runs == 0)
        Sleep(1);
    DWORD t0 = GetTickCount();
    EXPECT_FALSE(t.Stop(nullptr, 150));  // rounded up to two 100 ms waits
    DWORD took = GetTickCount() - t0;
    EXPECT_GE(took, 180u);
    EXPECT_LT(took, 2000u);
    EXPECT_EQ(ExitCodeOf(h), CWorkerThread::kTerminatedExitCode);
    EXPECT_FALSE(t.IsRunning());
    CloseHandle(h);
}

TEST(WorkerThread, ZeroOrNegativeTimeoutWaitsForTheThread)
{
    for (LONG timeout : {0L, -5L}) {
        // Stop sets the event before each of its 100 ms waits: the thread ends
        // by itself at the fifth, once Stop has waited four times, well after
        // a literal zero limit would have terminated it.
        EventCounter t(5);
        ASSERT_TRUE(t.Start(nullptr));
        HANDLE h = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, t.GetThreadId());
        EXPECT_TRUE(t.Stop(t.event, timeout)) << timeout;
        EXPECT_EQ(ExitCodeOf(h), 7u) << "the thread ended by itself";
        EXPECT_EQ(t.sets, 5);
        CloseHandle(h);
    }
}

TEST(WorkerThread, StopSetsTheEventBeforeEveryWait)
{
    EventCounter t;
    ASSERT_TRUE(t.Start(nullptr));
    EXPECT_TRUE(t.Stop(t.event, 10000));
    EXPECT_EQ(t.sets, 3);
}

TEST(WorkerThread, TheThreadHandleIsClosedExactlyOnce)
{
    // Body and Stop race for the handle; a double close or a leak shows in the
    // process's handle count over many runs.
    Quick t;
    ASSERT_TRUE(t.Start(nullptr));
    t.Stop(nullptr, 5000);
    DWORD before = 0, after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(t.Start(nullptr));
        if (i % 2)
            Sleep(0);
        EXPECT_TRUE(t.Stop(nullptr, 5000));
    }
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_LE(after, before + 2);
    EXPECT_GE(after + 2, before);
}

TEST(WorkerThread, AStoppedThreadForgetsItsIdSoNothingIsPostedToItsSuccessor)
{
    // The system hands an ended thread's id to a later thread; an owner that
    // posted WM_QUIT to the stored id would end someone else's message loop.
    Quick t;
    ASSERT_TRUE(t.Start("quick"));
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_TRUE(t.Stop(nullptr, 5000));
    EXPECT_EQ(t.GetThreadId(), 0u);
}

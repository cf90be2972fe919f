#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "threads/notice_queue.h"

using quillon::CNoticeQueue;
using quillon::QueuedNotice;

namespace {

const UINT kNotice = WM_APP + 1;

// A thread with a message queue that keeps (message, wParam, lParam) of every
// message until WM_QUIT, then ends.
class Receiver {
public:
    Receiver()
    {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &Receiver::Loop, this, 0, &id_);
        WaitForSingleObject(ready_, 10000);
    }
    ~Receiver()
    {
        if (WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT) {
            PostThreadMessageA(id_, WM_QUIT, 0, 0);
            WaitForSingleObject(thread_, 10000);
        }
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    DWORD Id() const { return id_; }
    // True once the thread has had its WM_QUIT and ended.
    bool Ended(DWORD ms) { return WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0; }
    std::vector<MSG> got;  // read after Ended

private:
    static DWORD WINAPI Loop(void *self)
    {
        Receiver *r = static_cast<Receiver *>(self);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(r->ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            r->got.push_back(msg);
        // What was posted after the quit stays in the queue: keep it too.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            r->got.push_back(msg);
        return 0;
    }
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
};

// Stands for a notice record: set by the queue's thread just before the post.
volatile LONG g_record = -1;
volatile LONG g_prepareDelayMs = 0;
void SetRecord(const QueuedNotice &n)
{
    Sleep(DWORD(g_prepareDelayMs));
    InterlockedExchange(&g_record, LONG(n.offset));
}

QueuedNotice Notice(DWORD thread, uint32_t sequence)
{
    QueuedNotice n;
    n.thread = thread;
    n.message = kNotice;
    n.wParam = sequence;
    n.lParam = LPARAM(&g_record);
    n.prepare = &SetRecord;
    n.offset = sequence;
    return n;
}

struct Producer {
    CNoticeQueue *queue;
    DWORD receiver;
    uint32_t base, count;
};

DWORD WINAPI Produce(void *p)
{
    Producer *w = static_cast<Producer *>(p);
    for (uint32_t s = 0; s < w->count; ++s)
        if (w->queue->Queue(Notice(w->receiver, w->base + s)) != CNoticeQueue::QueueResult::kQueued)
            return 1;
    return 0;
}

// A receiver that reads the record as each notice arrives.
struct Seen {
    DWORD id = 0;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::pair<WPARAM, LONG>> got;
};

DWORD WINAPI SeeRecords(void *p)
{
    Seen *s = static_cast<Seen *>(p);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(s->ready);
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        s->got.emplace_back(msg.wParam, *reinterpret_cast<volatile LONG *>(msg.lParam));
    return 0;
}

}  // namespace

TEST(NoticeQueue, PostsInQueuedOrderFromManyThreadsThenTheLastMessageAndNothingAfter)
{
    Receiver r;
    CNoticeQueue queue;
    queue.Open("test-notices");
    // Two threads queue 3000 notices each, more than the queue holds at once:
    // each thread's own notices must arrive in its order, none lost.
    const uint32_t kEach = 3000;
    Producer producers[2] = {{&queue, r.Id(), 0, kEach}, {&queue, r.Id(), 100000, kEach}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = CreateThread(nullptr, 0, &Produce, &producers[i], 0, nullptr);
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 60000), WAIT_OBJECT_0);
    for (HANDLE t : threads) {
        DWORD code = 9;
        GetExitCodeThread(t, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(t);
    }
    QueuedNotice quit;
    quit.thread = r.Id();
    quit.message = WM_QUIT;
    EXPECT_TRUE(queue.Close(30000, &quit));
    EXPECT_EQ(queue.Queue(Notice(r.Id(), 999999)), CNoticeQueue::QueueResult::kRefused);
    ASSERT_TRUE(r.Ended(10000)) << "the last message (WM_QUIT) was not posted";

    ASSERT_EQ(r.got.size(), 2 * kEach) << "every notice before the quit, none after it";
    uint32_t next[2] = {0, 100000};
    for (const MSG &m : r.got) {
        ASSERT_EQ(m.message, kNotice);
        const uint32_t s = uint32_t(m.wParam);
        uint32_t &expected = next[s >= 100000];
        ASSERT_EQ(s, expected) << "out of order";
        ++expected;
    }
}

TEST(NoticeQueue, PreparesEachNoticeJustBeforeItsPost)
{
    // The receiver reads the record when a notice arrives: it must hold that
    // notice's values, not those of the last one queued.
    Seen seen;
    HANDLE thread = CreateThread(nullptr, 0, &SeeRecords, &seen, 0, &seen.id);
    ASSERT_EQ(WaitForSingleObject(seen.ready, 10000), WAIT_OBJECT_0);
    // A slow record update: a post made before it would reach the receiver
    // while the record still holds the previous notice's value.
    g_record = -1;
    g_prepareDelayMs = 20;
    CNoticeQueue queue;
    queue.Open("test-notices");
    for (uint32_t s = 0; s < 5; ++s)
        ASSERT_EQ(queue.Queue(Notice(seen.id, s)), CNoticeQueue::QueueResult::kQueued);
    QueuedNotice quit;
    quit.thread = seen.id;
    quit.message = WM_QUIT;
    EXPECT_TRUE(queue.Close(30000, &quit));
    g_prepareDelayMs = 0;
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(seen.ready);
    ASSERT_EQ(seen.got.size(), 5u);
    for (const auto &g : seen.got)
        EXPECT_EQ(g.second, LONG(g.first)) << "notice " << g.first << " arrived before its record was set";
}

TEST(NoticeQueue, ABlockThatCannotBePostedIsFreedAndAClosedQueueLeavesTheQuitToTheCaller)
{
    CNoticeQueue queue;
    // Never opened: refused, and a heap block given with it is freed.
    QueuedNotice n;
    n.thread = GetCurrentThreadId();
    n.message = kNotice;
    n.wParam = WPARAM(HeapAlloc(GetProcessHeap(), 0, 24));
    n.freeWParam = true;
    EXPECT_EQ(queue.Queue(n), CNoticeQueue::QueueResult::kRefused);
    // Opened but nothing queued: no thread ran, so the caller posts the quit.
    queue.Open("test-notices");
    QueuedNotice quit;
    quit.thread = GetCurrentThreadId();
    quit.message = WM_QUIT;
    EXPECT_FALSE(queue.Close(1000, &quit));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "a refused or unqueued message was posted";
}

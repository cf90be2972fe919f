#pragma once
// An ordered queue of thread messages that a thread of its own posts, so that
// the thread making a notice (a player's read) does not wait for the post, a
// server round trip on some systems. Messages are posted in the order they were
// queued, whichever threads queued them. Close posts what is queued, then its
// last message (the receiver's WM_QUIT), and refuses every later one, so that
// nothing is lost before the quit and nothing is posted after it.
#include <windows.h>

#include <cstdint>
#include <deque>

#include "threads/worker_thread.h"

namespace quillon {

struct QueuedNotice {
    static constexpr unsigned kTextCapacity = 40;

    DWORD thread = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    // Runs on the queue's thread just before the post (e.g. fills the record
    // that wParam points at from text, offset and length); null for none.
    void (*prepare)(const QueuedNotice &notice) = nullptr;
    void *context = nullptr;
    char text[kTextCapacity + 1] = {};
    uint32_t offset = 0;
    uint32_t length = 0;
    // wParam is a HeapAlloc block that becomes the receiver's once posted: it
    // is freed here when it cannot be posted or is refused.
    bool freeWParam = false;

    void SetText(const char *source, size_t n);
};

class CNoticeQueue : public CWorkerThread {
public:
    // Queued messages wait for the post at most this many at once; a thread
    // that queues one more waits until one is posted.
    static constexpr size_t kCapacity = 4096;

    CNoticeQueue();
    ~CNoticeQueue() override;

    // Opens the queue; its thread starts with the first message queued, so
    // that a start of the library makes no thread for it.
    void Open(const char *name);
    // Refuses every later message until the next Open, posts every queued one
    // and then last (when given), and ends the thread (up to timeout ms). True
    // when all of them were posted by the thread; false when it never ran or
    // did not post them all (the rest are not posted).
    bool Close(LONG timeout, const QueuedNotice *last = nullptr);

    enum class QueueResult {
        kQueued,    // the thread posts it
        kRefused,   // the queue is closed: not posted (a freeWParam block is freed)
        kPostHere,  // no thread could be started: the caller posts it itself
    };
    // Queues a copy of notice.
    QueueResult Queue(const QueuedNotice &notice);

protected:
    DWORD Run() override;

private:
    static void Discard(const QueuedNotice &notice);

    CTableLock m_lock{kRankNoticeQueue, "notice queue lock"};
    CONDITION_VARIABLE m_changed = CONDITION_VARIABLE_INIT;  // a message queued or posted, or closing
    std::deque<QueuedNotice> m_queue;                        // guarded by m_lock
    uint64_t m_queued = 0;                                   // guarded by m_lock: messages ever queued
    uint64_t m_posted = 0;                                   // guarded by m_lock: messages taken and posted
    bool m_open = false;                                     // guarded by m_lock
    bool m_running = false;                                  // guarded by m_lock: the thread takes messages
    bool m_startFailed = false;                              // guarded by m_lock
    const char *m_name = nullptr;
};

}  // namespace quillon

#include "threads/notice_queue.h"

#include <cstring>

namespace quillon {

void QueuedNotice::SetText(const char *source, size_t n)
{
    // Longer text is cut; text must hold kTextCapacity + 1 bytes for the terminator.
    if (n > kTextCapacity)
        n = kTextCapacity;
    std::memcpy(text, source, n);
    text[n] = '\0';
}

CNoticeQueue::CNoticeQueue() = default;

CNoticeQueue::~CNoticeQueue()
{
    for (const QueuedNotice &n : m_queue)
        Discard(n);
}

void CNoticeQueue::Discard(const QueuedNotice &notice)
{
    if (notice.freeWParam && notice.wParam != 0)
        HeapFree(GetProcessHeap(), 0, reinterpret_cast<void *>(notice.wParam));
}

void CNoticeQueue::Open(const char *name)
{
    m_lock.EnterExclusive();
    m_name = name;
    m_open = true;
    m_startFailed = false;
    m_lock.LeaveExclusive();
}

bool CNoticeQueue::Close(LONG timeout, const QueuedNotice *last)
{
    m_lock.EnterExclusive();
    const bool wasOpen = m_open && m_running;
    if (wasOpen && last != nullptr) {
        try {
            m_queue.push_back(*last);
            ++m_queued;
        } catch (...) {
        }
    }
    m_open = false;
    WakeAllConditionVariable(&m_changed);
    m_lock.LeaveExclusive();
    if (IsRunning()) {
        RequestStop();
        Stop(nullptr, timeout);
    }
    // A thread that could not post everything (ended by the system, or out of
    // time) leaves the rest unposted.
    std::deque<QueuedNotice> left;
    m_lock.EnterExclusive();
    m_running = false;
    left.swap(m_queue);
    const bool allPosted = wasOpen && left.empty() && m_posted == m_queued;
    m_posted = m_queued;
    WakeAllConditionVariable(&m_changed);
    m_lock.LeaveExclusive();
    for (const QueuedNotice &n : left)
        Discard(n);
    return allPosted;
}

CNoticeQueue::QueueResult CNoticeQueue::Queue(const QueuedNotice &notice)
{
    m_lock.EnterExclusive();
    if (m_open && !m_running && !m_startFailed) {
        // The thread waits for this lock before it takes anything.
        m_running = Start(m_name);
        m_startFailed = !m_running;
    }
    while (m_open && m_running && m_queue.size() >= kCapacity)
        SleepConditionVariableSRW(&m_changed, m_lock.Native(), INFINITE, 0);
    QueueResult result = m_open ? QueueResult::kPostHere : QueueResult::kRefused;
    if (m_open && m_running) {
        try {
            m_queue.push_back(notice);
            ++m_queued;
            result = QueueResult::kQueued;
        } catch (...) {
        }
    }
    if (result == QueueResult::kQueued)
        WakeAllConditionVariable(&m_changed);
    m_lock.LeaveExclusive();
    if (result == QueueResult::kRefused)
        Discard(notice);
    return result;
}

DWORD CNoticeQueue::Run()
{
    m_lock.EnterExclusive();
    for (;;) {
        while (m_queue.empty() && m_open)
            SleepConditionVariableSRW(&m_changed, m_lock.Native(), INFINITE, 0);
        if (m_queue.empty())
            break;  // closed and everything posted
        QueuedNotice n = m_queue.front();
        m_queue.pop_front();
        m_lock.LeaveExclusive();
        if (n.prepare != nullptr)
            n.prepare(n);
        if (!PostThreadMessageA(n.thread, n.message, n.wParam, n.lParam))
            Discard(n);
        m_lock.EnterExclusive();
        ++m_posted;
        WakeAllConditionVariable(&m_changed);
    }
    m_running = false;
    WakeAllConditionVariable(&m_changed);
    m_lock.LeaveExclusive();
    return 0;
}

}  // namespace quillon

/*
 * Lets reads sleep until a counter moves, the quit generation moves or a deadline passes; one
 * condition variable serves every content, so each woken read rechecks its own counter.
 */
#include "vfs/data_waiters.h"

namespace quillon {

CDataWaiters::CDataWaiters()
{
    InitializeCriticalSection(&m_lock);
    InitializeConditionVariable(&m_changed);
}

CDataWaiters::~CDataWaiters()
{
    DeleteCriticalSection(&m_lock);
}

void CDataWaiters::NotifyAll()
{
    if (!HasWaiters())
        return;  // the common case of a write: nobody is waiting
    // Passing through the lock closes a gap: a waiter that saw the old counter is asleep by now,
    // so the wake reaches it.
    EnterCriticalSection(&m_lock);
    LeaveCriticalSection(&m_lock);
    WakeAllConditionVariable(&m_changed);
}

void CDataWaiters::QuitChanged()
{
    m_quitGeneration.fetch_add(1);
    EnterCriticalSection(&m_lock);
    LeaveCriticalSection(&m_lock);
    WakeAllConditionVariable(&m_changed);
}

bool CDataWaiters::WaitForChange(const std::atomic<uint32_t> &arrivals, uint32_t seen, uint32_t quitSeen,
                                 DWORD deadline)
{
    m_waiters.fetch_add(1);
    EnterCriticalSection(&m_lock);
    bool changed = false;
    for (;;) {
        if (arrivals.load() != seen || QuitGeneration() != quitSeen) {
            changed = true;
            break;
        }
        DWORD now = GetTickCount();
        // The signed difference survives the tick wrap: deadline 0x10 at 0xFFFFFFF0 leaves 32 ms.
        LONG left = static_cast<LONG>(deadline - now);
        if (left <= 0)
            break;
        SleepConditionVariableCS(&m_changed, &m_lock, static_cast<DWORD>(left));
    }
    LeaveCriticalSection(&m_lock);
    m_waiters.fetch_sub(1);
    return changed;
}

CDataWaiters &DataWaiters()
{
    static CDataWaiters waiters;
    return waiters;
}

}  // namespace quillon

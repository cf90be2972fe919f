#include "vfs/data_waiters.h"

namespace quillon {

CDataWaiters::CDataWaiters()
{
    InitializeConditionVariable(&m_changed);
}

CDataWaiters::~CDataWaiters() = default;

void CDataWaiters::NotifyAll()
{
    if (!HasWaiters())
        return;  // the common case of a write: nobody is waiting
    m_lock.Enter();
    m_lock.Leave();
    WakeAllConditionVariable(&m_changed);
}

void CDataWaiters::QuitChanged()
{
    m_quitGeneration.fetch_add(1);
    m_lock.Enter();
    m_lock.Leave();
    WakeAllConditionVariable(&m_changed);
}

bool CDataWaiters::WaitForChange(const std::atomic<uint32_t> &arrivals, uint32_t seen, uint32_t quitSeen,
                                 DWORD deadline)
{
    m_waiters.fetch_add(1);
    m_lock.Enter();
    bool changed = false;
    for (;;) {
        if (arrivals.load() != seen || QuitGeneration() != quitSeen) {
            changed = true;
            break;
        }
        DWORD now = GetTickCount();
        LONG left = static_cast<LONG>(deadline - now);
        if (left <= 0)
            break;
        SleepConditionVariableCS(&m_changed, m_lock.Native(), static_cast<DWORD>(left));
    }
    m_lock.Leave();
    m_waiters.fetch_sub(1);
    return changed;
}

}  // namespace quillon

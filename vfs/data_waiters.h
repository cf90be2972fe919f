#pragma once
// Prompt wake-up of reads that wait for data. A waiting read sleeps for at most
// one 100 ms attempt at a time; it is woken early when a block of its content
// arrives (Notify with that content's arrival counter) or the quit flag changes.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "storage/arrival_listener.h"
#include "threads/lock.h"

namespace quillon {

class CDataWaiters : public IArrivalListener {
public:
    CDataWaiters();
    ~CDataWaiters();

    // Wakes every waiting read; each checks whether its own content changed.
    void NotifyAll();
    // The block store's word that a content's blocks changed.
    void BlocksArrived() override { NotifyAll(); }

    // Waits until *arrivals differs from seen, the quit generation differs from
    // quitSeen, or deadline (GetTickCount) passes. True when woken by a change,
    // false at the deadline.
    bool WaitForChange(const std::atomic<uint32_t> &arrivals, uint32_t seen, uint32_t quitSeen, DWORD deadline);

    // Bumped by SetQuitFlag.
    uint32_t QuitGeneration() const { return m_quitGeneration.load(); }
    void QuitChanged();

    bool HasWaiters() const { return m_waiters.load() != 0; }

private:
    CLock m_lock{kRankLeaf, "data waiters lock"};
    CONDITION_VARIABLE m_changed;
    std::atomic<uint32_t> m_quitGeneration{0};
    std::atomic<int> m_waiters{0};
};

}  // namespace quillon

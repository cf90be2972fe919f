#pragma once
// The machine-wide write-protect event "Global\LmrdsMMFWriteEvent": an auto-reset
// event, signalled while nobody holds it, that every process holds while it
// stores a block into the page file or reads one from it. It is a lock with one
// holder on the whole machine; CWriteEventHold takes it for a scope and always
// gives it back. Within one thread a second hold nests instead of deadlocking.
//
// An event has no owner: a process that ends while holding it (killed, crashed)
// would leave it taken for good, and every later store and read of every process
// would wait forever. So a holder first takes the named mutex kWriteOwnerName,
// then the event. The system hands the mutex of a holder that ended to the next
// waiter as abandoned; that waiter takes the ended holder's place, the event
// being taken already. Holders that take the event alone still exclude ours.
#include <windows.h>

namespace quillon {

extern const char kWriteEventName[];
extern const char kWriteOwnerName[];  // "Global\LmrdsMMFWriteOwner"

// How long a store waits for the event: 180000 ms unless a test shortened it.
DWORD StoreWaitLimit();
// For tests only: sets the store's wait limit (0 restores the product's).
void SetStoreWaitLimitForTests(DWORD milliseconds);

class CWriteProtectEvent {
public:
    // Opens the event, or creates it signalled when no process has it yet. When
    // neither works the process cannot share the page file safely: an error box
    // is shown and the process ends.
    CWriteProtectEvent();
    ~CWriteProtectEvent();
    CWriteProtectEvent(const CWriteProtectEvent &) = delete;
    CWriteProtectEvent &operator=(const CWriteProtectEvent &) = delete;

    // Waits up to timeout ms (INFINITE for no limit). True when held; a thread
    // that holds it already nests. False on a timeout or a failed wait, in which
    // case nothing must be released. Taking over from a holder that ended counts
    // as held (TakenOver() tells).
    bool Acquire(DWORD timeout);
    // Gives back one Acquire of the calling thread; the last one signals the event.
    void Release();
    bool HeldByThisThread() const;
    HANDLE Handle() const { return m_event; }
    // Number of holds of this object that took over from a holder that ended.
    LONG TakenOver() const { return m_takenOver; }

private:
    HANDLE m_event = nullptr;
    HANDLE m_ownerMutex = nullptr;  // null when it could not be made: event alone
    volatile LONG m_takenOver = 0;
    volatile LONG m_owner = 0;  // thread id of the holder in this process, 0 for none
    LONG m_depth = 0;           // nested holds of m_owner
};

// Holds the event for a scope: acquires in the constructor, releases in the
// destructor when it was obtained.
class CWriteEventHold {
public:
    CWriteEventHold(CWriteProtectEvent &event, DWORD timeout) : m_event(event), m_held(event.Acquire(timeout)) {}
    ~CWriteEventHold()
    {
        if (m_held)
            m_event.Release();
    }
    CWriteEventHold(const CWriteEventHold &) = delete;
    CWriteEventHold &operator=(const CWriteEventHold &) = delete;
    bool Held() const { return m_held; }

private:
    CWriteProtectEvent &m_event;
    bool m_held;
};

}  // namespace quillon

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
// Without the mutex there is no such hand-over, so the lock is not used at all.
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
    // Makes nothing: the event and the mutex are made by the first Make or
    // Acquire, so loading the library touches no named object.
    CWriteProtectEvent();
    ~CWriteProtectEvent();
    CWriteProtectEvent(const CWriteProtectEvent &) = delete;
    CWriteProtectEvent &operator=(const CWriteProtectEvent &) = delete;

    // Opens the event, or creates it signalled when no process has it yet, and
    // opens or creates the owner mutex. True when both are there (at once once
    // they are). Without both the page file cannot be shared safely: false, and
    // FailedName() and FailedError() say which name and why (ERROR_INVALID_HANDLE:
    // an object of another kind holds the name). A later call tries again.
    bool Make();
    bool Made() const { return InterlockedCompareExchange(&m_made, 0, 0) != 0; }
    const char *FailedName() const { return m_failedName; }
    DWORD FailedError() const { return m_failedError; }

    // Makes the objects when needed, then waits up to timeout ms (INFINITE for
    // no limit). True when held; a thread that holds it already nests. False
    // when they cannot be made, on a timeout or a failed wait, in which case
    // nothing must be released. Taking over from a holder that ended counts as
    // held (TakenOver() tells).
    bool Acquire(DWORD timeout);
    // Gives back one Acquire of the calling thread; the last one signals the event.
    void Release();
    bool HeldByThisThread() const;
    // Number of holds of this object that took over from a holder that ended.
    LONG TakenOver() const { return m_takenOver; }

private:
    CRITICAL_SECTION m_makeLock;       // innermost: only Make takes it, and nothing under it
    mutable volatile LONG m_made = 0;  // 1 once m_event and m_ownerMutex are set
    HANDLE m_event = nullptr;
    HANDLE m_ownerMutex = nullptr;
    const char *m_failedName = nullptr;
    DWORD m_failedError = 0;
    volatile LONG m_takenOver = 0;
    volatile LONG m_owner = 0;  // thread id of the holder in this process, 0 for none
    LONG m_depth = 0;           // nested holds of m_owner
};

// Holds the event for a scope: acquires in the constructor, releases in the
// destructor when it was obtained.
class CWriteEventHold {
public:
    CWriteEventHold(CWriteProtectEvent &event, DWORD timeout) : m_event(event), m_held(event.Acquire(timeout)) { }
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

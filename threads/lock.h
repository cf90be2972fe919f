#pragma once
// Re-entrant lock over a CRITICAL_SECTION and its scoped guard: the library's
// general-purpose lock; and a ranked slim reader/writer lock for the tables
// looked up on hot paths. The page file's machine-wide protection is a named
// event. Every lock has a rank and a name in the lock order (diag/lock_order.h).
#include <windows.h>

#include "diag/lock_order.h"

namespace quillon {

class CLock {
public:
    CLock(LockRank rank, const char *name) : m_rank(rank), m_name(name) { InitializeCriticalSection(&m_cs); }
    ~CLock() { DeleteCriticalSection(&m_cs); }
    CLock(const CLock &) = delete;
    CLock &operator=(const CLock &) = delete;

    void Enter()
    {
        LockOrderWillTake(this, m_rank, m_name);
        EnterCriticalSection(&m_cs);
    }
    void Leave()
    {
        LeaveCriticalSection(&m_cs);
        LockOrderReleased(this);
    }
    bool TryEnter()
    {
        if (TryEnterCriticalSection(&m_cs) == FALSE)
            return false;
        LockOrderTook(this, m_rank, m_name);
        return true;
    }
    const char *Name() const { return m_name; }
    // For a condition variable's wait, which gives the section back while it
    // sleeps and takes it again before it returns.
    CRITICAL_SECTION *Native() { return &m_cs; }

private:
    CRITICAL_SECTION m_cs;
    const LockRank m_rank;
    const char *const m_name;
};

// Holds a CLock for the guard's scope.
class CLockGuard {
public:
    explicit CLockGuard(CLock &lock) : m_lock(lock) { m_lock.Enter(); }
    ~CLockGuard() { m_lock.Leave(); }
    CLockGuard(const CLockGuard &) = delete;
    CLockGuard &operator=(const CLockGuard &) = delete;

private:
    CLock &m_lock;
};

// Holds a CLock until Release or the end of the scope, whichever comes first:
// for a path that must give its lock back before it takes one ranked outside it.
class CLockHold {
public:
    explicit CLockHold(CLock &lock) : m_lock(&lock) { m_lock->Enter(); }
    ~CLockHold() { Release(); }
    CLockHold(const CLockHold &) = delete;
    CLockHold &operator=(const CLockHold &) = delete;
    void Release()
    {
        if (m_lock != nullptr)
            m_lock->Leave();
        m_lock = nullptr;
    }

private:
    CLock *m_lock;
};

// A slim reader/writer lock with its place in the order. Not re-entrant: code
// under it never takes it again.
class CTableLock {
public:
    CTableLock(LockRank rank, const char *name) : m_rank(rank), m_name(name) { }
    CTableLock(const CTableLock &) = delete;
    CTableLock &operator=(const CTableLock &) = delete;

    void EnterShared()
    {
        LockOrderWillTake(this, m_rank, m_name);
        AcquireSRWLockShared(&m_lock);
    }
    void LeaveShared()
    {
        ReleaseSRWLockShared(&m_lock);
        LockOrderReleased(this);
    }
    void EnterExclusive()
    {
        LockOrderWillTake(this, m_rank, m_name);
        AcquireSRWLockExclusive(&m_lock);
    }
    void LeaveExclusive()
    {
        ReleaseSRWLockExclusive(&m_lock);
        LockOrderReleased(this);
    }

    // For a condition variable's wait, which gives the lock back while it
    // sleeps and takes it again before it returns.
    PSRWLOCK Native() { return &m_lock; }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    const LockRank m_rank;
    const char *const m_name;
};

}  // namespace quillon

#pragma once
// A lock that needs no construction or destruction: a slim reader/writer lock
// taken exclusively. The hook engine's locks are of this kind because hook
// objects are destroyed at unload in no fixed order relative to other static
// objects, and an uninstall must still find its locks working then.
// Not re-entrant: code under a CSlimLock never takes the same lock again.
#include <windows.h>

namespace quillon {

class CSlimLock {
public:
    constexpr CSlimLock() : m_lock{} { }
    CSlimLock(const CSlimLock &) = delete;
    CSlimLock &operator=(const CSlimLock &) = delete;

    void Enter() { AcquireSRWLockExclusive(&m_lock); }
    void Leave() { ReleaseSRWLockExclusive(&m_lock); }

    // Enters when the lock becomes free within about `milliseconds`; false
    // otherwise (the lock is then not held).
    bool TryEnterFor(DWORD milliseconds)
    {
        const DWORD start = GetTickCount();
        while (!TryAcquireSRWLockExclusive(&m_lock)) {
            if (GetTickCount() - start >= milliseconds)
                return false;
            Sleep(1);
        }
        return true;
    }

private:
    SRWLOCK m_lock;
};

// Holds a CSlimLock for the guard's scope.
class CSlimLockGuard {
public:
    explicit CSlimLockGuard(CSlimLock &lock) : m_lock(lock) { m_lock.Enter(); }
    ~CSlimLockGuard() { m_lock.Leave(); }
    CSlimLockGuard(const CSlimLockGuard &) = delete;
    CSlimLockGuard &operator=(const CSlimLockGuard &) = delete;

private:
    CSlimLock &m_lock;
};

}  // namespace quillon

#pragma once
// A re-entrant lock for objects whose code builds in both builds (the Windows DLL
// and the native test build): a CRITICAL_SECTION in the Windows build, a
// recursive mutex natively, with its place in the lock order
// (diag/lock_order.h). The lock lives inside the object, so creating one
// cannot fail.
#include <cstdint>

#include "diag/lock_order.h"

namespace quillon {

class CReentrantLock {
public:
    CReentrantLock(LockRank rank, const char *name);
    ~CReentrantLock();
    CReentrantLock(const CReentrantLock &) = delete;
    CReentrantLock &operator=(const CReentrantLock &) = delete;

    void Enter();
    void Leave();

    static const uint32_t kStorageSize = 64;

private:
    alignas(8) unsigned char m_storage[kStorageSize];
    const LockRank m_rank;
    const char *const m_name;
};

// Holds a CReentrantLock for the guard's scope.
class CReentrantLockGuard {
public:
    explicit CReentrantLockGuard(CReentrantLock &lock) : m_lock(lock) { m_lock.Enter(); }
    ~CReentrantLockGuard() { m_lock.Leave(); }
    CReentrantLockGuard(const CReentrantLockGuard &) = delete;
    CReentrantLockGuard &operator=(const CReentrantLockGuard &) = delete;

private:
    CReentrantLock &m_lock;
};

}  // namespace quillon

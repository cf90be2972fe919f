#pragma once
// Re-entrant lock over a CRITICAL_SECTION and its scoped guard: the library's
// general-purpose lock. Table lookups on hot paths use slim reader/writer
// locks instead, and the page file's machine-wide protection is a named event.
#include <windows.h>

namespace quillon {

class CLock {
public:
    CLock() { InitializeCriticalSection(&m_cs); }
    ~CLock() { DeleteCriticalSection(&m_cs); }
    CLock(const CLock &) = delete;
    CLock &operator=(const CLock &) = delete;

    void Enter() { EnterCriticalSection(&m_cs); }
    void Leave() { LeaveCriticalSection(&m_cs); }
    bool TryEnter() { return TryEnterCriticalSection(&m_cs) != FALSE; }

private:
    CRITICAL_SECTION m_cs;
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

}  // namespace quillon

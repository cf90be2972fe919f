#include "storage/write_protect_event.h"

#include "diag/lock_order.h"

namespace quillon {

const char kWriteEventName[] = "Global\\LmrdsMMFWriteEvent";
const char kWriteOwnerName[] = "Global\\LmrdsMMFWriteOwner";

namespace {
constexpr DWORD kProductStoreWaitLimit = 180000;
volatile LONG g_testStoreWaitLimit = 0;
}  // namespace

DWORD StoreWaitLimit()
{
    const LONG v = InterlockedCompareExchange(&g_testStoreWaitLimit, 0, 0);
    return v > 0 ? DWORD(v) : kProductStoreWaitLimit;
}

void SetStoreWaitLimitForTests(DWORD milliseconds)
{
    InterlockedExchange(&g_testStoreWaitLimit, LONG(milliseconds));
}

CWriteProtectEvent::CWriteProtectEvent()
{
    InitializeCriticalSection(&m_makeLock);
}

CWriteProtectEvent::~CWriteProtectEvent()
{
    if (m_ownerMutex)
        CloseHandle(m_ownerMutex);
    if (m_event)
        CloseHandle(m_event);
    DeleteCriticalSection(&m_makeLock);
}

bool CWriteProtectEvent::Make()
{
    if (Made())
        return true;
    LockOrderWillTake(&m_makeLock, kRankLeaf, "write-protect event's make lock");
    EnterCriticalSection(&m_makeLock);
    if (!Made()) {
        // A name held by an object of another kind (a mutex, a semaphore, ...)
        // fails both calls with ERROR_INVALID_HANDLE.
        HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, kWriteEventName);
        if (!event)
            event = CreateEventA(nullptr, FALSE, TRUE, kWriteEventName);
        HANDLE owner = nullptr;
        if (!event) {
            m_failedName = kWriteEventName;
            m_failedError = GetLastError();
        } else if (!(owner = CreateMutexA(nullptr, FALSE, kWriteOwnerName))) {
            m_failedName = kWriteOwnerName;
            m_failedError = GetLastError();
            CloseHandle(event);
        } else {
            m_event = event;
            m_ownerMutex = owner;
            m_failedName = nullptr;
            m_failedError = 0;
            InterlockedExchange(&m_made, 1);
        }
    }
    LeaveCriticalSection(&m_makeLock);
    LockOrderReleased(&m_makeLock);
    return Made();
}

bool CWriteProtectEvent::HeldByThisThread() const
{
    return DWORD(m_owner) == GetCurrentThreadId();
}

bool CWriteProtectEvent::Acquire(DWORD timeout)
{
    if (HeldByThisThread()) {
        ++m_depth;
        return true;
    }
    // A first hold is a take in the lock order; a nested one is a re-entry.
    LockOrderWillTake(this, kRankWriteEvent, "write-protect event");
    if (!Make()) {
        LockOrderReleased(this);
        return false;
    }
    // Both free, or the mutex left by a holder that ended and the event given
    // back: one wait takes both. Anything else goes the long way below.
    HANDLE both[2] = {m_ownerMutex, m_event};
    const DWORD gotBoth = WaitForMultipleObjects(2, both, TRUE, 0);
    if (gotBoth == WAIT_OBJECT_0 || gotBoth == WAIT_ABANDONED_0) {
        if (gotBoth == WAIT_ABANDONED_0)
            InterlockedIncrement(&m_takenOver);
        InterlockedExchange(&m_owner, LONG(GetCurrentThreadId()));
        m_depth = 1;
        return true;
    }
    const DWORD start = GetTickCount();
    bool takeOver = false;
    const DWORD gotOwner = WaitForSingleObject(m_ownerMutex, timeout);
    if (gotOwner == WAIT_ABANDONED)
        takeOver = true;  // its holder ended: the event may still be taken by it
    else if (gotOwner != WAIT_OBJECT_0) {
        LockOrderReleased(this);
        return false;
    }
    DWORD left = timeout;
    if (timeout != INFINITE) {
        const DWORD spent = GetTickCount() - start;
        left = spent < timeout ? timeout - spent : 0;
    }
    // After a take-over the event is taken (by the holder that ended) or, when
    // that holder ended after giving it back, signalled: consume it then.
    const DWORD got = WaitForSingleObject(m_event, takeOver ? 0 : left);
    if (got != WAIT_OBJECT_0 && !takeOver) {
        ReleaseMutex(m_ownerMutex);
        LockOrderReleased(this);
        return false;
    }
    if (takeOver)
        InterlockedIncrement(&m_takenOver);
    InterlockedExchange(&m_owner, LONG(GetCurrentThreadId()));
    m_depth = 1;
    return true;
}

void CWriteProtectEvent::Release()
{
    if (!HeldByThisThread() || m_depth <= 0)
        return;
    if (--m_depth == 0) {
        InterlockedExchange(&m_owner, 0);
        SetEvent(m_event);
        ReleaseMutex(m_ownerMutex);
        LockOrderReleased(this);
    }
}

}  // namespace quillon

#include "storage/write_protect_event.h"

#include <cstdio>
#include <cstdlib>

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
    SetLastError(0);
    m_event = OpenEventA(EVENT_ALL_ACCESS, FALSE, kWriteEventName);
    if (!m_event)
        m_event = CreateEventA(nullptr, FALSE, TRUE, kWriteEventName);
    if (!m_event) {
        char text[200];
        std::snprintf(text, sizeof text, "\xB4\xB4\xBD\xA8\xD0\xB4\xB1\xA3\xBB\xA4\xB6\xD4\xCF\xF3\xCA\xA7\xB0\xDC\xA3\xA1 ErrCode=%d.",
                      int(GetLastError()));
        MessageBoxA(nullptr, text, "LMR", MB_ICONERROR);
        std::exit(0);
    }
    // Opens the mutex when another process made it; without it the event alone
    // is the lock, as before.
    m_ownerMutex = CreateMutexA(nullptr, FALSE, kWriteOwnerName);
}

CWriteProtectEvent::~CWriteProtectEvent()
{
    if (m_ownerMutex)
        CloseHandle(m_ownerMutex);
    if (m_event)
        CloseHandle(m_event);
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
    const DWORD start = GetTickCount();
    bool takeOver = false;
    if (m_ownerMutex) {
        const DWORD got = WaitForSingleObject(m_ownerMutex, timeout);
        if (got == WAIT_ABANDONED)
            takeOver = true;  // its holder ended: the event may still be taken by it
        else if (got != WAIT_OBJECT_0)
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
        if (m_ownerMutex)
            ReleaseMutex(m_ownerMutex);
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
        if (m_ownerMutex)
            ReleaseMutex(m_ownerMutex);
    }
}

}  // namespace quillon

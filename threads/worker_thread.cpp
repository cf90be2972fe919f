#include "threads/worker_thread.h"

#include <process.h>

namespace quillon {

CWorkerThread::CWorkerThread() = default;

CWorkerThread::~CWorkerThread()
{
    m_magic = 0;
    // A thread that was never stopped keeps running; only its handle goes.
    ReleaseHandle();
}

bool CWorkerThread::Start(const char *name)
{
    CLockGuard guard(m_threadLock);
    if (name != nullptr)
        m_name = name;
    if (IsRunningLocked())
        return false;
    ReleaseHandle();  // a handle left by a thread that ended without its body
    {
        CLockGuard flag(m_flagLock);
        m_stopRequested = 0;
    }
    // Created suspended so that the handle is stored before the body can run
    // and try to release it.
    unsigned id = 0;
    uintptr_t h = _beginthreadex(nullptr, 0, &CWorkerThread::ThreadBody, this, CREATE_SUSPENDED, &id);
    if (h == 0)
        return false;
    {
        CLockGuard hold(m_handleLock);
        m_thread = reinterpret_cast<HANDLE>(h);
    }
    m_threadId = id;
    ResumeThread(reinterpret_cast<HANDLE>(h));
    return true;
}

unsigned __stdcall CWorkerThread::ThreadBody(void *self)
{
    CWorkerThread *thread = static_cast<CWorkerThread *>(self);
    DWORD result = 0;
    if (thread->m_magic == kMagic) {
        InterlockedExchange(&thread->m_bodyEntered, 1);
        result = thread->Run();
    }
    // Last touch of the object: after this an owner may see the thread as ended
    // and destroy it.
    thread->ReleaseHandle();
    _endthreadex(result);
    return result;
}

void CWorkerThread::ReleaseHandle()
{
    CLockGuard hold(m_handleLock);
    if (m_thread != nullptr) {
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
}

bool CWorkerThread::IsRunning()
{
    CLockGuard guard(m_threadLock);
    return IsRunningLocked();
}

bool CWorkerThread::IsRunningLocked()
{
    CLockGuard hold(m_handleLock);
    if (m_thread == nullptr)
        return false;  // never started, or the body has returned
    if (m_bodyEntered == 0)
        return true;  // created, Run not yet entered
    DWORD code = 0;
    SetLastError(0);
    if (!GetExitCodeThread(m_thread, &code))
        return false;
    return code == STILL_ACTIVE;
}

void CWorkerThread::RequestStop()
{
    CLockGuard flag(m_flagLock);
    m_stopRequested = 1;
}

bool CWorkerThread::StopRequested()
{
    CLockGuard flag(m_flagLock);
    return m_stopRequested != 0;
}

std::string CWorkerThread::GetName()
{
    CLockGuard guard(m_threadLock);
    return m_name;
}

bool CWorkerThread::Stop(HANDLE event, LONG timeout)
{
    CLockGuard guard(m_threadLock);
    if (timeout <= 0)
        timeout = 0x5FFFFFFF;

    // Wait on a duplicate of our own, so that the body closing the original
    // never leaves us waiting on a closed (or reused) handle.
    HANDLE waitable = nullptr;
    {
        CLockGuard hold(m_handleLock);
        if (m_thread != nullptr)
            DuplicateHandle(GetCurrentProcess(), m_thread, GetCurrentProcess(), &waitable, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
    }

    bool ended = false;
    while (timeout > 0) {
        if (!IsRunningLocked()) {
            ended = true;
            break;
        }
        if (event != nullptr)
            SetEvent(event);
        DWORD r = waitable != nullptr ? WaitForSingleObject(waitable, 100) : (Sleep(100), WAIT_TIMEOUT);
        timeout -= 100;
        if (r != WAIT_TIMEOUT) {
            ended = true;
            break;
        }
    }
    if (!ended && waitable != nullptr)
        TerminateThread(waitable, kTerminatedExitCode);
    // A body that has returned still runs a few instructions of this module on
    // its way out; give it the moment it needs, so that an unload right after
    // the stop does not pull the code from under it. (Under the loader lock the
    // thread cannot finish ending: the wait then just runs out.)
    if (ended && waitable != nullptr)
        WaitForSingleObject(waitable, kExitGraceMs);
    if (waitable != nullptr)
        CloseHandle(waitable);
    m_threadId = 0;  // the id of an ended thread may soon be another's
    {
        CLockGuard flag(m_flagLock);
        m_stopRequested = 0;
    }
    ReleaseHandle();
    return ended;
}

}  // namespace quillon

#pragma once
// Base of every background thread of the library: one Windows thread at a time
// runs the virtual Run(); owners start it by name and stop it with a time limit.
//
// Owners that end a thread waiting in a message loop post WM_QUIT to
// GetThreadId(), then call RequestStop() and Stop(nullptr, limit).
#include <windows.h>

#include <string>

#include "threads/lock.h"

namespace quillon {

class CWorkerThread {
public:
    static constexpr DWORD kMagic = 0x12345678;
    static constexpr DWORD kTerminatedExitCode = 0xFFFFFFF4;  // -12
    static constexpr DWORD kExitGraceMs = 250;

    CWorkerThread();
    // Does not stop a running thread: owners stop it before the object goes.
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread &) = delete;
    CWorkerThread &operator=(const CWorkerThread &) = delete;

    // Creates a new thread running Run() unless one is running. A non-null name
    // replaces the stored name even when the start is refused. True when a new
    // thread was created.
    bool Start(const char *name);
    // True from Start until Run has returned (or the thread was terminated).
    bool IsRunning();
    void RequestStop();
    bool StopRequested();
    // Waits for the thread in slices of 100 ms, setting event (if any) before
    // each wait, for at most timeout ms (<= 0: 0x5FFFFFFF). A thread that has
    // not ended by then is terminated with exit code 0xFFFFFFF4. A thread whose
    // body has returned counts as ended even if the system has not yet let it
    // finish (as under the loader lock during an unload). True when it ended.
    bool Stop(HANDLE event, LONG timeout);
    // The running thread's id; 0 once Stop has seen it end.
    DWORD GetThreadId() const { return m_threadId; }
    std::string GetName();

protected:
    // The thread's work; its result becomes the thread's exit code.
    virtual DWORD Run() { return 0; }

private:
    static unsigned __stdcall ThreadBody(void *self);
    // Closes the thread handle if it is still held; the body and Stop both end
    // through here, so it is closed exactly once.
    void ReleaseHandle();
    bool IsRunningLocked();

    volatile DWORD m_threadId = 0;
    std::string m_name;
    HANDLE m_thread = nullptr;  // guarded by m_handleLock
    volatile LONG m_bodyEntered = 0;
    volatile LONG m_stopRequested = 0;  // guarded by m_flagLock
    CLock m_threadLock{kRankThreadControl, "worker thread control lock"};  // serialises Start, IsRunning, Stop
    CLock m_flagLock{kRankLeaf, "worker thread flag lock"};
    CLock m_handleLock{kRankLeaf, "worker thread handle lock"};  // innermost: guards m_thread only
    DWORD m_magic = kMagic;
};

}  // namespace quillon

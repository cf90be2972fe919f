#pragma once
// The completion-port read thread: runs overlapped player reads of files that
// the player associated with a completion port, one at a time in the order
// posted, and completes each through the port. Each request is a
// QUILLON_MSG_IOCP_READ message: wParam the handle, lParam an IocpReadRequest
// that the thread owns from then on.
#include <windows.h>

#include "threads/worker_thread.h"

namespace quillon {

class CCompletionPortReads;

class CIocpReadThread : public CWorkerThread {
public:
    explicit CIocpReadThread(CCompletionPortReads &reads);
    ~CIocpReadThread() override;
    // Starts the thread unless it runs, and returns once it takes messages.
    void EnsureRunning();

protected:
    DWORD Run() override;

private:
    // Runs (or, once the thread is stopping, aborts) one posted read request.
    void Take(const MSG &msg, bool abort);

    CCompletionPortReads &m_reads;
    HANDLE m_ready;  // set once the thread's message queue exists
};

}  // namespace quillon

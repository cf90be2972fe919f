/*
 * Turns messages posted to a worker thread into completion-port reads. Run creates the message
 * queue, signals m_ready and passes each message to Take until the quit message ends the loop;
 * what is still queued then goes through Take again as aborts.
 */
#include "vfs/iocp_read_thread.h"

#include <memory>

#include "quillon.h"
#include "vfs/completion_port_reads.h"

namespace quillon {

CIocpReadThread::CIocpReadThread(CCompletionPortReads &reads)
    : m_reads(reads), m_ready(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

CIocpReadThread::~CIocpReadThread()
{
    if (m_ready)
        CloseHandle(m_ready);
}

void CIocpReadThread::EnsureRunning()
{
    if (IsRunning())
        return;
    // The event is manual-reset and still set from an earlier run; without the reset the wait
    // below would return before the new thread has its queue. That wait gives up after 5 seconds.
    if (m_ready)
        ResetEvent(m_ready);
    if (Start("iocp read thread start") && m_ready)
        WaitForSingleObject(m_ready, 5000);
}

DWORD CIocpReadThread::Run()
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
    if (m_ready)
        SetEvent(m_ready);
    for (;;) {
        BOOL r = GetMessageA(&msg, nullptr, 0, 0);
        if (r == 0)
            break;
        if (r != -1)
            Take(msg, false);
    }
    // Reads posted after the stop request would never complete otherwise: the
    // player would wait for their packets for ever.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        Take(msg, true);
    return 0;
}

void CIocpReadThread::Take(const MSG &msg, bool abort)
{
    if (msg.message != QUILLON_MSG_IOCP_READ || msg.lParam == 0)
        return;
    // Ownership is taken before the record lookup, so a dropped request is freed too.
    std::shared_ptr<IocpReadRequest> request(reinterpret_cast<IocpReadRequest *>(msg.lParam));
    HANDLE h = reinterpret_cast<HANDLE>(msg.wParam);
    std::shared_ptr<CFileInfo> info = m_reads.FindFileInfo(h);
    if (!info)
        return;  // closed before its turn: dropped
    if (abort)
        m_reads.AbortCompletionPortRead(request, info);
    else
        m_reads.CompleteCompletionPortRead(h, request, info);
}

}  // namespace quillon

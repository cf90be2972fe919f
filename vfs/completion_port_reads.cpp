// Overlapped player reads completed through the player's completion port.
#include <windows.h>

#include <new>
#include <utility>
#include <vector>

#include "diag/global_log.h"
#include "quillon.h"
#include "vfs/completion_port_reads.h"
#include "vfs/hook_control.h"
#include "vfs/iocp_read_thread.h"
#include "vfs/overlapped_result.h"

namespace quillon {

namespace {
const DWORD kStatusPending = 0x103;
}

CCompletionPortReads::CCompletionPortReads(IHookControl *hooks, CLogSink &log, CLock &managerLock, FindRecord find,
                                           RecordsOnPort onPort, WaitingRead read)
    : m_hooks(hooks), m_log(log), m_managerLock(managerLock), m_find(std::move(find)), m_onPort(std::move(onPort)),
      m_read(std::move(read)), m_readThread(*this)
{
}

void CCompletionPortReads::PrepareCompletionPorts()
{
    if (m_hooks != nullptr)
        m_hooks->InstallCompletionPortHooks();
    m_log.Log("OpenFile", "\r\n ----createfilew FILE_FLAG_OVERLAPPED is set ");
    // Returns once the thread takes messages: a read posted after it is queued.
    m_readThread.EnsureRunning();
}

bool CCompletionPortReads::ReadThreadRunning()
{
    return m_readThread.IsRunning();
}

void CCompletionPortReads::StopReadThread()
{
    // REQUIRES: a stop has begun, so the read the thread runs gives up within
    // one attempt and the reads still queued are completed as aborted. The
    // limit only guards against a thread held up in the system: ending it by
    // force could leave a record's locks taken.
    const LONG kStopLimitMs = 30000;
    DWORD id = m_readThread.GetThreadId();
    if (id != 0 && m_readThread.IsRunning())
        PostThreadMessageA(id, WM_QUIT, 0, 0);
    m_readThread.RequestStop();
    m_readThread.Stop(nullptr, kStopLimitMs);
}

bool CCompletionPortReads::QueueCompletionPortRead(HANDLE h, void *buffer, DWORD n, OVERLAPPED *overlapped,
                                                   CFileInfo &info)
{
    if (!m_readThread.IsRunning())
        return false;
    IocpReadRequest *request = new (std::nothrow) IocpReadRequest;
    if (request == nullptr)
        return false;
    request->port = info.m_port;
    request->key = info.m_completionKey;
    request->overlapped = overlapped;
    request->bytes = n;
    request->buffer = buffer;
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    if (!PostThreadMessageA(m_readThread.GetThreadId(), QUILLON_MSG_IOCP_READ, reinterpret_cast<WPARAM>(h),
                            reinterpret_cast<LPARAM>(request))) {
        delete request;
        return false;
    }
    return true;
}

void CCompletionPortReads::CompleteCompletionPortRead(HANDLE h, const std::shared_ptr<IocpReadRequest> &request,
                                                      const std::shared_ptr<CFileInfo> &info)
{
    if (request->bytes != 0) {
        const Result<DWORD> read = m_read(h, request->buffer, request->bytes, request->overlapped, info);
        request->outcome = read.GetStatus();
        request->bytesRead = read.Ok() ? read.Value() : 0;
    } else {
        request->outcome = Status::Done();
        request->bytesRead = 0;
        CompleteOverlapped(request->overlapped, TRUE, 0, 0);
    }
    QueueFinishedRead(request, info);
}

void CCompletionPortReads::AbortCompletionPortRead(const std::shared_ptr<IocpReadRequest> &request,
                                                   const std::shared_ptr<CFileInfo> &info)
{
    request->outcome = Status::Failed(ERROR_OPERATION_ABORTED);
    request->bytesRead = 0;
    CompleteOverlapped(request->overlapped, FALSE, 0, ERROR_OPERATION_ABORTED);
    QueueFinishedRead(request, info);
}

void CCompletionPortReads::QueueFinishedRead(const std::shared_ptr<IocpReadRequest> &request,
                                             const std::shared_ptr<CFileInfo> &info)
{
    bool queued = false;
    {
        CLockGuard queue(info->m_queueLock);
        try {
            info->m_readQueue.push_back(request);
            queued = true;
        } catch (const std::bad_alloc &) {
            queued = false;
        }
    }
    if (!queued) {
        PostQueuedCompletionStatus(request->port, request->bytesRead, request->key, request->overlapped);
        return;
    }
    // Every finished request, failed or not, wakes the port once; the
    // GetQueuedCompletionStatus replacement hands out its outcome.
    PostQueuedCompletionStatus(request->port, 0, 0, nullptr);
}

Served<Status> CCompletionPortReads::TranslateCompletion(HANDLE port, LPDWORD bytes, PULONG_PTR key,
                                                         LPOVERLAPPED *overlapped, BOOL result)
{
    // Only a wake-up packet (no OVERLAPPED) stands for a finished virtual read;
    // the completions of real files on the same port reach the caller as they are.
    if (!result || overlapped == nullptr || *overlapped != nullptr || port == nullptr)
        return PassThrough();

    // The first record on this port, in ascending handle order, that has a
    // finished read gives it out.
    std::vector<std::shared_ptr<CFileInfo>> owners;
    std::shared_ptr<IocpReadRequest> request;
    bool listed = false;
    {
        CLockGuard guard(m_managerLock);
        listed = m_onPort(port, owners);
        for (const auto &owner : owners) {
            CLockGuard queue(owner->m_queueLock);
            if (!owner->m_readQueue.empty()) {
                request = owner->m_readQueue.front();
                owner->m_readQueue.pop_front();
                break;
            }
        }
    }
    if (!listed) {
        // The finished read stays queued and its wake-up goes back to the
        // port, so that a later call hands it out.
        PostQueuedCompletionStatus(port, bytes != nullptr ? *bytes : 0, key != nullptr ? *key : 0, nullptr);
        *overlapped = nullptr;
        return Serve(Status::Failed(ERROR_NOT_ENOUGH_MEMORY));
    }
    if (!request)
        return PassThrough();
    if (bytes)
        *bytes = request->bytesRead;
    if (key)
        *key = request->key;
    *overlapped = request->overlapped;
    return Serve(request->outcome);
}

}  // namespace quillon

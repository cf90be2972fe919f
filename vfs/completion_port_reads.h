#pragma once
// The completion-port reads of virtual files: an overlapped player read of a
// file associated with a completion port runs on the read thread, its outcome
// is queued on the file's record and the port is woken with a packet that the
// GetQueuedCompletionStatus replacement turns into that outcome.
#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "diag/log_sink.h"
#include "threads/lock.h"
#include "vfs/file_info.h"
#include "vfs/iocp_read_thread.h"
#include "vfs/served.h"

namespace quillon {

class IHookControl;

class CCompletionPortReads {
public:
    // The record of a virtual handle, or empty.
    using FindRecord = std::function<std::shared_ptr<CFileInfo>(HANDLE)>;
    // The records whose reads complete through port, in ascending handle
    // order; false when there is no memory for the list.
    using RecordsOnPort = std::function<bool(HANDLE port, std::vector<std::shared_ptr<CFileInfo>> &owners)>;
    // The waiting read of a player handle: the bytes read, or why it failed.
    using WaitingRead =
        std::function<Result<DWORD>(HANDLE, void *, DWORD, LPOVERLAPPED, const std::shared_ptr<CFileInfo> &)>;

    // hooks: may be null (nothing is installed); managerLock: held while a
    // finished read is looked for across the records of a port. All outlive
    // this object.
    CCompletionPortReads(IHookControl *hooks, CLogSink &log, CLock &managerLock, FindRecord find, RecordsOnPort onPort,
                         WaitingRead read);
    CCompletionPortReads(const CCompletionPortReads &) = delete;
    CCompletionPortReads &operator=(const CCompletionPortReads &) = delete;

    // Hooks the completion-port pair and starts the read thread (overlapped opens).
    void PrepareCompletionPorts();
    // REQUIRES: a stop has begun.
    void StopReadThread();
    bool ReadThreadRunning();
    // Hands an overlapped player read to the read thread; false when it cannot.
    bool QueueCompletionPortRead(HANDLE h, void *buffer, DWORD n, OVERLAPPED *overlapped, CFileInfo &info);
    // Runs an overlapped read, queues its outcome on the record and wakes the port.
    void CompleteCompletionPortRead(HANDLE h, const std::shared_ptr<IocpReadRequest> &request,
                                    const std::shared_ptr<CFileInfo> &record);
    // Completes a queued read that the stopping read thread will not run:
    // FALSE, 0 bytes, ERROR_OPERATION_ABORTED, through the port as usual.
    void AbortCompletionPortRead(const std::shared_ptr<IocpReadRequest> &request,
                                 const std::shared_ptr<CFileInfo> &record);
    // What a GetQueuedCompletionStatus that returned result hands its caller:
    // a wake-up packet of this port becomes the next finished virtual read
    // queued on it, whose outcome is served (bytes, key and OVERLAPPED filled);
    // everything else passes through as the system returned it. Without
    // memory to look for the read, the packet is posted again for a later call
    // and this one is served as failed (no OVERLAPPED, ERROR_NOT_ENOUGH_MEMORY).
    Served<Status> TranslateCompletion(HANDLE port, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED *overlapped,
                                       BOOL result);
    // The record of a handle, for the read thread.
    std::shared_ptr<CFileInfo> FindFileInfo(HANDLE h) { return m_find(h); }

private:
    // Queues a finished read on its record and wakes its port once; without
    // memory to queue it, posts it to its port as a packet of its own
    // OVERLAPPED, whose status says how it ended.
    void QueueFinishedRead(const std::shared_ptr<IocpReadRequest> &request, const std::shared_ptr<CFileInfo> &record);

    IHookControl *const m_hooks;
    CLogSink &m_log;
    CLock &m_managerLock;
    const FindRecord m_find;
    const RecordsOnPort m_onPort;
    const WaitingRead m_read;
    CIocpReadThread m_readThread;
};

}  // namespace quillon

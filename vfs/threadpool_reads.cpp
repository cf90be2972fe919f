// Overlapped reads of virtual files completed through the thread pool.
#include "vfs/threadpool_reads.h"

#include <new>

#include "vfs/file_access_mgr.h"
#include "vfs/front_status.h"

namespace quillon {

namespace {

typedef ULONG(WINAPI *PFN_RtlNtStatusToDosError)(LONG);

FARPROC NtFunction(const char *name)
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
}

// The Win32 error of a completion status, as the pool gives it.
ULONG ErrorOfStatus(ULONG_PTR status)
{
    if (status == 0)
        return NO_ERROR;
    static PFN_RtlNtStatusToDosError convert =
        reinterpret_cast<PFN_RtlNtStatusToDosError>(reinterpret_cast<void *>(NtFunction("RtlNtStatusToDosError")));
    return convert != nullptr ? convert(static_cast<LONG>(status)) : ERROR_READ_FAULT;
}

}  // namespace

bool CPoolBinding::TakeQueued()
{
    for (;;) {
        const LONG queued = m_queued;
        if (queued <= 0)
            return false;
        if (InterlockedCompareExchange(&m_queued, queued - 1, queued) == queued)
            return true;
    }
}

VOID CALLBACK CPoolBinding::Completed(PTP_CALLBACK_INSTANCE instance, PVOID context, PVOID overlapped, ULONG result,
                                      ULONG_PTR bytes, PTP_IO io)
{
    CPoolBinding *binding = static_cast<CPoolBinding *>(context);
    // A completion the library queued carries 0 bytes: the served read's
    // outcome is in its OVERLAPPED. Others (real I/O on the file) are handed
    // on as the pool gives them.
    const bool queued = binding->TakeQueued();
    const OVERLAPPED *done = static_cast<const OVERLAPPED *>(overlapped);
    if (queued && done != nullptr) {
        result = ErrorOfStatus(done->Internal);
        bytes = done->InternalHigh;
    }
    const PTP_WIN32_IO_CALLBACK callback = binding->m_callback;
    const PVOID callerContext = binding->m_context;
    callback(instance, callerContext, overlapped, result, bytes, io);
    // Released only now: the caller's callback may close the object.
    if (queued)
        binding->Release();
}

Result<PTP_IO> CThreadpoolReads::Create(HANDLE h, CFileInfo &record, PTP_WIN32_IO_CALLBACK callback, PVOID context,
                                        PTP_CALLBACK_ENVIRON environment, PFN_CreateThreadpoolIo realCreate)
{
    if (realCreate == nullptr)
        return Status::Failed(ERROR_PROC_NOT_FOUND);
    if (callback == nullptr) {
        // The system's own refusal.
        PTP_IO refused = realCreate(h, callback, context, environment);
        if (refused == nullptr)
            return Status::Failed(GetLastError());
        return refused;
    }
    CPoolBinding *binding = new (std::nothrow) CPoolBinding(h, callback, context);
    if (binding == nullptr)
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    PTP_IO io = realCreate(h, &CPoolBinding::Completed, binding, environment);
    if (io == nullptr) {
        const DWORD error = GetLastError();
        binding->Release();
        return Status::Failed(error);
    }
    bool kept = false;
    {
        CLockGuard guard(m_lock);
        try {
            m_bindings[io] = binding;
            InterlockedIncrement(&m_count);
            kept = true;
        } catch (const std::bad_alloc &) {
        }
    }
    if (!kept) {
        CloseThreadpoolIo(io);
        binding->Release();
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    // The system binds a file to one port for its life, so a record has at
    // most one object that completes its reads.
    record.m_pool.store(binding);
    return io;
}

CPoolBinding *CThreadpoolReads::Forget(PTP_IO io)
{
    CLockGuard guard(m_lock);
    auto found = m_bindings.find(io);
    if (found == m_bindings.end())
        return nullptr;
    CPoolBinding *binding = found->second;
    m_bindings.erase(found);
    InterlockedDecrement(&m_count);
    return binding;
}

void CThreadpoolReads::PostCompletion(HANDLE h, CFileInfo &record, OVERLAPPED *overlapped)
{
    CPoolBinding *binding = record.m_pool.load();
    if (binding == nullptr)
        return;
    typedef LONG(NTAPI * PFN_Read)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, PLARGE_INTEGER,
                                   PULONG);
    static PFN_Read read = reinterpret_cast<PFN_Read>(reinterpret_cast<void *>(NtFunction("NtReadFile")));
    if (read == nullptr)
        return;
    const DWORD error = GetLastError();
    binding->AddQueued();
    // A read of 0 bytes of the real file completes at once and queues its
    // completion, with the caller's OVERLAPPED as its context, on the pool's
    // port; its own status goes to the binding's scratch block, so the
    // OVERLAPPED keeps the served read's outcome.
    static char nothing;
    LARGE_INTEGER offset;
    offset.QuadPart = 0;
    const LONG status = read(h, nullptr, nullptr, overlapped, &binding->m_scratch, &nothing, 0, &offset, nullptr);
    if (status < 0 && binding->TakeQueued())
        binding->Release();  // nothing was queued
    SetLastError(error);
}

Served<PTP_IO> CFileAccessMgr::CreateThreadpoolIo(HANDLE h, PTP_WIN32_IO_CALLBACK callback, PVOID context,
                                                  PTP_CALLBACK_ENVIRON environment)
{
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info || info->m_kind != kKindPlayer)
        return PassThrough();
    const Result<PTP_IO> made =
        m_threadpoolReads.Create(h, *info, callback, context, environment,
                                 reinterpret_cast<PFN_CreateThreadpoolIo>(m_reals.Get(kRealCreateThreadpoolIo)));
    return Serve(ReportResult(made, PTP_IO(nullptr)));
}

Served<BOOL> CFileAccessMgr::CloseThreadpoolIo(PTP_IO io)
{
    if (m_threadpoolReads.Empty())
        return PassThrough();
    CPoolBinding *binding = m_threadpoolReads.Forget(io);
    if (binding == nullptr)
        return PassThrough();
    if (std::shared_ptr<CFileInfo> info = FindFileInfo(binding->m_file)) {
        CPoolBinding *expected = binding;
        info->m_pool.compare_exchange_strong(expected, nullptr);
    }
    if (PFN_CloseThreadpoolIo realClose = reinterpret_cast<PFN_CloseThreadpoolIo>(m_reals.Get(kRealCloseThreadpoolIo)))
        realClose(io);
    binding->Release();
    return Serve(TRUE);
}

}  // namespace quillon

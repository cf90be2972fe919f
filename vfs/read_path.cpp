// The read path's fronts: ReadFile and ReadFileEx of virtual files, which send
// the block-change notices and hand the read to the completion-port reads or
// the content reader.
#include <windows.h>

#include <new>

#include "diag/log_texts.h"
#include "storage/block_manager.h"
#include "vfs/file_access_mgr.h"
#include "vfs/front_status.h"
#include "vfs/user_buffer.h"
#include "vfs/overlapped_result.h"

namespace quillon {

namespace {

// True when the low bit of hEvent asks that no completion packet be queued.
bool SkipsCompletionPort(const OVERLAPPED *overlapped)
{
    return (reinterpret_cast<ULONG_PTR>(overlapped->hEvent) & 1) != 0;
}

// Whether the handle was opened for synchronous I/O (neither
// FILE_FLAG_OVERLAPPED nor a generated handle's event), asked of the system
// once per record.
bool Synchronous(HANDLE h, CFileInfo &info)
{
    int known = info.m_synchronous.load();
    if (known < 0) {
        const DWORD error = GetLastError();
        typedef LONG(NTAPI * PFN_NtQueryMode)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
        static PFN_NtQueryMode query = reinterpret_cast<PFN_NtQueryMode>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
        const ULONG kFileModeInformation = 16;
        const ULONG kSynchronousModes = 0x30;  // FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT
        IO_STATUS_BLOCK io;
        ULONG mode = 0;
        known = query != nullptr && query(h, &io, &mode, sizeof mode, kFileModeInformation) >= 0 &&
                        (mode & kSynchronousModes) != 0
                    ? 1
                    : 0;
        info.m_synchronous.store(known);
        SetLastError(error);
    }
    return known == 1;
}

}  // namespace

Served<BOOL> CFileAccessMgr::ReadFile(HANDLE h, LPVOID buffer, DWORD n, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return PassThrough();
    CLockHold position(info->m_positionLock);
    Log("ReadFile", kLogReadFileEntry, static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(h)), info->m_position, n);
    if (!BufferWritable(buffer, n)) {
        if (bytesRead)
            *bytesRead = 0;
        SetLastError(ERROR_NOACCESS);
        return Serve(FALSE);
    }
    if (overlapped != nullptr) {
        if (overlapped->OffsetHigh != 0) {
            // Beyond 4 GiB, so beyond every virtual file.
            if (bytesRead)
                *bytesRead = 0;
            CompleteOverlapped(overlapped, FALSE, 0, ERROR_HANDLE_EOF);
            SetLastError(ERROR_HANDLE_EOF);
            return Serve(FALSE);
        }
        info->m_position = overlapped->Offset;
    }
    m_notices.NoticeReadRange(*info, info->m_position, n);

    if (overlapped != nullptr && info->m_kind == kKindPlayer && info->m_port != nullptr &&
        !SkipsCompletionPort(overlapped)) {
        if (m_completionPorts.QueueCompletionPortRead(h, buffer, n, overlapped, *info)) {
            SetLastError(ERROR_IO_PENDING);
            return Serve(FALSE);
        }
        // The read thread cannot take it: serve it here and complete it
        // through the port all the same.
        std::shared_ptr<IocpReadRequest> request(new (std::nothrow) IocpReadRequest);
        if (!request) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return Serve(FALSE);
        }
        request->port = info->m_port;
        request->key = info->m_completionKey;
        request->overlapped = overlapped;
        request->bytes = n;
        request->buffer = buffer;
        // The read takes the position lock itself; its outcome is queued under
        // the record's queue lock, which ranks outside the position lock.
        position.Release();
        CompleteCompletionPortRead(h, request, info);
        SetLastError(ERROR_IO_PENDING);
        return Serve(FALSE);
    }
    const Result<DWORD> read = m_reader.ReadWithWait(h, buffer, n, overlapped, info);
    const DWORD count = read.Ok() ? read.Value() : 0;
    if (bytesRead)
        *bytesRead = count;
    // A read at an OVERLAPPED offset on a synchronous handle leaves the file
    // position after the bytes it read, as the system does: a player that
    // reads on from there gets the next bytes.
    if (overlapped != nullptr && Synchronous(h, *info))
        info->m_position = overlapped->Offset + count;
    if (read.Ok() && overlapped != nullptr && info->m_pool.load() != nullptr && !SkipsCompletionPort(overlapped))
        m_threadpoolReads.PostCompletion(h, *info, overlapped);
    return Serve(ReportStatus(read.GetStatus()));
}

Served<BOOL> CFileAccessMgr::ReadFileEx(HANDLE h, LPVOID buffer, DWORD n, LPOVERLAPPED overlapped,
                                        LPOVERLAPPED_COMPLETION_ROUTINE done)
{
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return PassThrough();
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return Serve(FALSE);
    }
    if (!BufferWritable(buffer, n)) {
        SetLastError(ERROR_NOACCESS);
        return Serve(FALSE);
    }
    // The same read as an overlapped ReadFile served without a port (notices,
    // waits, end-of-file cut), on a copy whose event is left alone: ReadFileEx
    // leaves hEvent to the caller. Every outcome, an end of file included,
    // reaches the caller through its routine, as the system's does.
    OVERLAPPED own = *overlapped;
    own.hEvent = nullptr;
    DWORD count = 0;
    DWORD error = 0;
    BOOL ok = FALSE;
    if (overlapped->OffsetHigh != 0) {
        error = ERROR_HANDLE_EOF;  // beyond 4 GiB, so beyond every virtual file
        CompleteOverlapped(&own, FALSE, 0, error);
    } else {
        CLockGuard guard(info->m_positionLock);
        m_notices.NoticeReadRange(*info, overlapped->Offset, n);
        const Result<DWORD> read = m_reader.ReadWithWait(h, buffer, n, &own, info);
        ok = read.Ok();
        count = ok ? read.Value() : 0;
        error = read.Error();
    }
    overlapped->Internal = own.Internal;
    overlapped->InternalHigh = own.InternalHigh;
    // The system's own queueing of a user APC: the routine has the APC's
    // three-argument stdcall shape, so it is queued as it is and runs in the
    // caller's next alertable wait with no code of this module on its path.
    typedef LONG(WINAPI * PFN_NtQueueApcThread)(HANDLE, void *, ULONG_PTR, ULONG_PTR, ULONG_PTR);
    static PFN_NtQueueApcThread queueApc = reinterpret_cast<PFN_NtQueueApcThread>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueueApcThread")));
    if (done != nullptr) {
        if (queueApc == nullptr || queueApc(GetCurrentThread(), reinterpret_cast<void *>(done), error, count,
                                            reinterpret_cast<ULONG_PTR>(overlapped)) < 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return Serve(FALSE);
        }
    }
    SetLastError(NO_ERROR);
    return Serve(TRUE);
}

Served<LONG> CFileAccessMgr::NtReadFile(HANDLE h, HANDLE event, PIO_APC_ROUTINE apc, PVOID apcContext,
                                        PIO_STATUS_BLOCK io, PVOID buffer, ULONG n, PLARGE_INTEGER byteOffset, PULONG)
{
    const LONG kStatusSuccess = 0;
    const LONG kStatusEndOfFile = static_cast<LONG>(0xC0000011);
    const LONG kStatusAccessViolation = static_cast<LONG>(0xC0000005);
    const LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
    // The two offsets that mean "at the file position" on a synchronous handle.
    const DWORD kUseFilePointer = 0xFFFFFFFE;  // FILE_USE_FILE_POINTER_POSITION
    const DWORD kWriteToEnd = 0xFFFFFFFF;      // FILE_WRITE_TO_END_OF_FILE

    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return PassThrough();
    if (io == nullptr || !BufferWritable(io, sizeof *io))
        return Serve(kStatusAccessViolation);
    if (!BufferWritable(buffer, n))
        return Serve(kStatusAccessViolation);
    bool atOffset = false;
    LARGE_INTEGER offset = {};
    if (byteOffset != nullptr) {
        if (!BufferReadable(byteOffset, sizeof *byteOffset))
            return Serve(kStatusAccessViolation);
        offset = *byteOffset;
        atOffset = !(offset.HighPart == -1 && (offset.LowPart == kUseFilePointer || offset.LowPart == kWriteToEnd));
        if (atOffset && offset.QuadPart < 0)
            return Serve(kStatusInvalidParameter);
    }

    CLockGuard guard(info->m_positionLock);
    DWORD count = 0;
    DWORD error = 0;
    BOOL ok = FALSE;
    if (atOffset && offset.HighPart != 0) {
        error = ERROR_HANDLE_EOF;  // beyond 4 GiB, so beyond every virtual file
    } else {
        // At an offset the read runs on an OVERLAPPED of its own, as a ReadFile
        // with an OVERLAPPED does; the caller's event is set below.
        OVERLAPPED own = {};
        own.Offset = offset.LowPart;
        m_notices.NoticeReadRange(*info, atOffset ? offset.LowPart : info->m_position, n);
        const Result<DWORD> read = m_reader.ReadWithWait(h, buffer, n, atOffset ? &own : nullptr, info);
        ok = read.Ok();
        count = ok ? read.Value() : 0;
        error = read.Error();
        if (atOffset && Synchronous(h, *info))
            info->m_position = offset.LowPart + count;
    }
    LONG status = kStatusSuccess;
    if (!ok)
        status = error == ERROR_NOACCESS ? kStatusAccessViolation : static_cast<LONG>(StatusForError(error));
    else if (count == 0 && n != 0)
        status = kStatusEndOfFile;  // at or past the end, as the system answers
    io->Status = status;
    io->Information = ok ? count : 0;
    if (event != nullptr && (status == kStatusSuccess || status == kStatusEndOfFile))
        SetEvent(event);
    if (apc != nullptr && status == kStatusSuccess) {
        typedef LONG(WINAPI * PFN_NtQueueApcThread)(HANDLE, void *, ULONG_PTR, ULONG_PTR, ULONG_PTR);
        static PFN_NtQueueApcThread queueApc = reinterpret_cast<PFN_NtQueueApcThread>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueueApcThread")));
        // The routine has the APC's shape (context, status block, reserved):
        // queued as it is, it runs in the caller's next alertable wait.
        if (queueApc != nullptr)
            queueApc(GetCurrentThread(), reinterpret_cast<void *>(apc), reinterpret_cast<ULONG_PTR>(apcContext),
                     reinterpret_cast<ULONG_PTR>(io), 0);
    }
    return Serve(status);
}

DWORD CFileAccessMgr::GetDelayTmCnt(const char *contentId)
{
    if (contentId == nullptr || contentId[0] == '\0')
        return 0;
    std::shared_ptr<CBlockManager> manager = FindBlockManager(contentId);
    return manager ? manager->GetDelayTmCnt() : 0;
}

}  // namespace quillon

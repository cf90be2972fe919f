// Positioning, size and close of virtual files, the completion-port pair, and
// the functions that are always passed through.
#include <windows.h>

#include <string>

#include "storage/block_manager.h"
#include "vfs/file_access_mgr.h"
#include "vfs/front_status.h"
#include "vfs/handle_identity.h"

namespace quillon {

namespace {

bool KnownMethod(DWORD method)
{
    return method == FILE_BEGIN || method == FILE_CURRENT || method == FILE_END;
}

// What a seek's method and distance make of the record's position; the one
// place for the new position and its checks. Returns the target, or the error
// a plain file gives (the position stays); an unknown method fails with
// ERROR_INVALID_PARAMETER. Virtual positions are 32-bit: with wrap
// (SetFilePointer without a high part) the sum wraps as unsigned 32-bit
// arithmetic and never fails; otherwise a target before the start fails with
// ERROR_NEGATIVE_SEEK and a distance or target at 4 GiB or beyond with
// ERROR_INVALID_PARAMETER, as SetFilePointerEx refuses them (checking the
// distance first keeps the sum in range). Caller holds the record's position
// lock.
Result<DWORD> SeekTarget(const CFileInfo &info, DWORD method, long long move, bool wrap)
{
    long long base;
    switch (method) {
    case FILE_BEGIN:
        base = 0;
        break;
    case FILE_CURRENT:
        base = info.m_position;
        break;
    case FILE_END:
        base = info.m_fileSize;
        break;
    default:
        return Status::Failed(ERROR_INVALID_PARAMETER);
    }
    if (wrap)
        return static_cast<DWORD>(base + move);
    if (move > 0xFFFFFFFFll)
        return Status::Failed(ERROR_INVALID_PARAMETER);
    const long long sum = base + move;
    if (sum < 0)
        return Status::Failed(ERROR_NEGATIVE_SEEK);
    if (sum > 0xFFFFFFFFll)
        return Status::Failed(ERROR_INVALID_PARAMETER);
    return static_cast<DWORD>(sum);
}

// A seek whose caller gives the high part: the distance is the 64-bit value
// high:low, as the system takes it. Ignoring the high part would report a
// position beyond 4 GiB to the caller while the next read serves the bytes at
// the low part. A failure leaves the position and the high part alone; an
// unknown method leaves the position and clears the high part.
Result<DWORD> SeekWithHighPart(CFileInfo &info, LONG distance, PLONG distanceHigh, DWORD method)
{
    if (!KnownMethod(method)) {
        *distanceHigh = 0;
        return info.m_position;
    }
    const long long move = static_cast<long long>(
        (static_cast<unsigned long long>(static_cast<DWORD>(*distanceHigh)) << 32) | static_cast<DWORD>(distance));
    const Result<DWORD> target = SeekTarget(info, method, move, false);
    if (!target.Ok())
        return target;
    info.m_position = target.Value();
    *distanceHigh = 0;
    return info.m_position;
}

}  // namespace

Served<DWORD> CFileAccessMgr::SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method)
{
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return PassThrough();
    CLockGuard guard(info->m_positionLock);
    if (distanceHigh != nullptr) {
        const Result<DWORD> moved = SeekWithHighPart(*info, distance, distanceHigh, method);
        // A position that reads as INVALID_SET_FILE_POINTER comes with
        // NO_ERROR, so that the caller can tell it from a failure.
        if (moved.Ok() && moved.Value() == INVALID_SET_FILE_POINTER)
            SetLastError(NO_ERROR);
        return Serve(ReportResult(moved, DWORD(INVALID_SET_FILE_POINTER)));
    }
    // An unknown method leaves the position.
    if (KnownMethod(method))
        info->m_position = SeekTarget(*info, method, distance, true).Value();
    return Serve(info->m_position);
}

Served<BOOL> CFileAccessMgr::SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                                              DWORD method)
{
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return PassThrough();
    // Served for virtual handles: moving only the real file behind the handle
    // would leave the next virtual read at a stale position.
    CLockGuard guard(info->m_positionLock);
    const Result<DWORD> target = SeekTarget(*info, method, distance.QuadPart, false);
    if (!target.Ok())
        return Serve(ReportStatus(target.GetStatus()));
    info->m_position = target.Value();
    if (newPosition != nullptr)
        newPosition->QuadPart = target.Value();
    return Serve(TRUE);
}

Served<DWORD> CFileAccessMgr::GetFileSize(HANDLE h, LPDWORD sizeHigh)
{
    // A handle that is not virtual is sized by the real function.
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return PassThrough();
    if (sizeHigh != nullptr)
        *sizeHigh = 0;
    return Serve(info->m_fileSize);
}

Served<BOOL> CFileAccessMgr::CloseHandle(HANDLE h)
{
    // Every close of the process comes here: a handle that is not virtual is
    // told apart without the manager lock.
    if (!FindFileInfo(h))
        return PassThrough();
    CLockGuard guard(m_lock);
    std::shared_ptr<CFileInfo> info = RemoveFileInfo(h);
    if (!info)
        return PassThrough();  // closed by another thread meanwhile: the real close decides
    Log("readfile_fun", "\r\n Call CFileAccessMgr::CloseHandle, HANDLE:%x, CurrentThreadId:%ld",
        static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(h)), GetCurrentThreadId());
    std::string text = "\r\n ____Close Handle: " + info->m_contentId + "___";
    OutputDebugStringA(text.c_str());
    if (std::shared_ptr<CBlockManager> manager = FindBlockManager(info->m_contentId))
        manager->ResetWaitStats();
    if (info->m_kind == kKindBlockGenerated) {
        ::CloseHandle(h);  // the library's own event that reserved the value
    } else if (PFN_CloseHandle realClose = reinterpret_cast<PFN_CloseHandle>(m_reals.Get(kRealCloseHandle))) {
        realClose(h);
    }
    return Serve(TRUE);
}

void CFileAccessMgr::ForgetStaleRecord(HANDLE h)
{
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info || IdentityOf(h) == info->m_identity)
        return;  // none, or this very open's record
    // While h is open no other open can be given its value, so the record
    // found is still the one under it.
    RemoveFileInfo(h);
    Log("readfile_fun", "\r\n Stale record of HANDLE:%x forgotten, content %s",
        static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(h)), info->m_contentId.c_str());
}

Served<BOOL> CFileAccessMgr::WriteFileEx(HANDLE, LPCVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE)
{
    return PassThrough();
}

Served<BOOL> CFileAccessMgr::GetOverlappedResult(HANDLE, LPOVERLAPPED, LPDWORD, BOOL)
{
    return PassThrough();
}

Served<HANDLE> CFileAccessMgr::CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key, DWORD threads)
{
    PFN_CreateIoCompletionPort real =
        reinterpret_cast<PFN_CreateIoCompletionPort>(m_reals.Get(kRealCreateIoCompletionPort));
    if (real == nullptr) {
        return PassThrough();
    }
    HANDLE result = real(file, existingPort, key, threads);
    Log("CreateIocp", "\n\r****FileHandle:0x%x, ExistingCompletionPort:0x%x, CompletionKey:0x%x, hRet:0x%x",
        static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(file)),
        static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(existingPort)), static_cast<unsigned>(key),
        static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(result)));
    // Recorded only when the system made the association: one it refused (a
    // file is associated with one port for good) leaves the reads completing
    // through the port the file really has.
    if (file != INVALID_HANDLE_VALUE && result != nullptr) {
        if (std::shared_ptr<CFileInfo> info = FindFileInfo(file)) {
            // The port the file is now associated with: the existing one, or
            // the one this call created for it. (Recording only the argument
            // would leave a file associated in one call without its port, and
            // its reads would never complete through it.)
            CLockGuard guard(info->m_queueLock);
            info->m_port = existingPort != nullptr ? existingPort : result;
            info->m_completionKey = key;
        }
    }
    return Serve(result);
}

}  // namespace quillon

// The read path: player and download-engine reads of virtual files, served
// from the block manager's memory or the page file, waiting for missing data
// while the host fetches it.
#include <windows.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "diag/log_texts.h"
#include "storage/piece_info_content.h"
#include "storage/block_geometry.h"
#include "storage/block_manager.h"
#include "storage/page_file_set.h"
#include "vfs/data_waiters.h"
#include "vfs/file_access_mgr.h"
#include "vfs/user_buffer.h"
#include "vfs/overlapped_result.h"
#include "quillon.h"

namespace quillon {

namespace {

const DWORD kAttemptMs = 100;
// A read gives up once it has waited this long in all, however often it was
// woken meanwhile (by writes of other blocks, say): 301 attempts of 100 ms.
const DWORD kWaitLimitMs = 301 * kAttemptMs;

// True when the low bit of hEvent asks that no completion packet be queued.
bool SkipsCompletionPort(const OVERLAPPED *overlapped)
{
    return (reinterpret_cast<ULONG_PTR>(overlapped->hEvent) & 1) != 0;
}

}  // namespace

BOOL CFileAccessMgr::ReadFile(HANDLE h, LPVOID buffer, DWORD n, LPDWORD bytesRead, LPOVERLAPPED overlapped,
                              bool *passThrough)
{
    *passThrough = true;
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return TRUE;
    Log("ReadFile", kLogReadFileEntry, static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(h)), info->m_position, n);

    CLockGuard guard(info->m_positionLock);
    *passThrough = false;
    if (!BufferWritable(buffer, n)) {
        if (bytesRead)
            *bytesRead = 0;
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (overlapped != nullptr) {
        if (overlapped->OffsetHigh != 0) {
            // Beyond 4 GiB, so beyond every virtual file.
            if (bytesRead)
                *bytesRead = 0;
            CompleteOverlapped(overlapped, FALSE, 0, ERROR_HANDLE_EOF);
            SetLastError(ERROR_HANDLE_EOF);
            return FALSE;
        }
        info->m_position = overlapped->Offset;
    }
    m_notices.NoticeReadRange(*info, info->m_position, n);

    if (overlapped != nullptr && info->m_kind == kKindPlayer && info->m_port != nullptr &&
        !SkipsCompletionPort(overlapped)) {
        if (m_completionPorts.QueueCompletionPortRead(h, buffer, n, overlapped, *info)) {
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        // The read thread cannot take it: serve it here and complete it
        // through the port all the same.
        std::shared_ptr<IocpReadRequest> request(new (std::nothrow) IocpReadRequest);
        if (!request) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        request->port = info->m_port;
        request->key = info->m_completionKey;
        request->overlapped = overlapped;
        request->bytes = n;
        request->buffer = buffer;
        CompleteCompletionPortRead(h, request, info);
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return ReadWithWait(h, buffer, n, bytesRead, overlapped, info);
}

BOOL CFileAccessMgr::ReadFileEx(HANDLE h, LPVOID buffer, DWORD n, LPOVERLAPPED overlapped,
                                LPOVERLAPPED_COMPLETION_ROUTINE done, bool *passThrough)
{
    *passThrough = true;
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return TRUE;
    *passThrough = false;
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!BufferWritable(buffer, n)) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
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
        ok = ReadWithWait(h, buffer, n, &count, &own, info, &error);
    }
    overlapped->Internal = own.Internal;
    overlapped->InternalHigh = own.InternalHigh;
    if (ok)
        error = 0;
    else
        count = 0;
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
            return FALSE;
        }
    }
    SetLastError(NO_ERROR);
    return TRUE;
}

bool CFileAccessMgr::ReadFromMemory(HANDLE h, CFileInfo &info, CBlockManager &manager, DWORD position, DWORD n,
                                    void *destination)
{
    uint32_t count = 0;
    bool ok;
    if (manager.IsPosAtIndexRang(position)) {
        ok = manager.ReadIndex(position - manager.PieceInfo().IndexOffset(), destination, n, &count) && count == n;
    } else {
        ok = manager.ReadMem(position / kBlockBytes, position % kBlockBytes, destination, n, &count) && count == n;
    }
    if (ok)
        Log("readfile_fun", kLogMemoryRead, static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(h)), position, n,
            GetCurrentThreadId());
    return ok;
}

bool CFileAccessMgr::ReadFromPageFile(CFileInfo &info, CBlockManager &manager, DWORD position, DWORD n,
                                      void *destination)
{
    const DWORD block = position / kBlockBytes;
    const DWORD offset = position % kBlockBytes;
    CPieceInfoContent content(manager.PieceInfo(), info.m_kind);
    // A player's reads go through the block it last took from the page file.
    return m_pageFiles.ReadForReader(content, manager, block, offset, n, static_cast<uint8_t *>(destination));
}

bool CFileAccessMgr::ReadBlockRange(HANDLE h, CFileInfo &info, CBlockManager &manager, DWORD position, DWORD n,
                                    void *destination)
{
    return ReadFromMemory(h, info, manager, position, n, destination) ||
           ReadFromPageFile(info, manager, position, n, destination);
}

BOOL CFileAccessMgr::ReadWithWait(HANDLE h, void *buffer, DWORD n, LPDWORD bytesRead, LPOVERLAPPED overlapped,
                                  const std::shared_ptr<CFileInfo> &record, DWORD *error)
{
    CFileInfo &info = *record;
    CLockGuard guard(info.m_positionLock);
    auto fail = [&](DWORD why) {
        if (bytesRead)
            *bytesRead = 0;
        if (error)
            *error = why;
        CompleteOverlapped(overlapped, FALSE, 0, why);
        SetLastError(why);
        return FALSE;
    };
    auto succeed = [&](DWORD count) {
        if (bytesRead)
            *bytesRead = count;
        if (overlapped == nullptr)
            info.m_position += count;
        CompleteOverlapped(overlapped, TRUE, count, 0);
        return TRUE;
    };

    // An overlapped read reads at its own offset: reads queued for the read
    // thread must not take the position a later ReadFile has set meanwhile.
    if (overlapped != nullptr && overlapped->OffsetHigh == 0)
        info.m_position = overlapped->Offset;
    const DWORD position = info.m_position;
    // Reads are cut at the media file's end, as on a plain file: no byte from
    // beyond it is ever served.
    if (position >= info.m_fileSize || n == 0) {
        if (overlapped != nullptr && n != 0)
            return fail(ERROR_HANDLE_EOF);
        return succeed(0);
    }
    n = std::min<DWORD>(n, info.m_fileSize - position);

    std::shared_ptr<CBlockManager> manager = FindBlockManager(info.m_contentId);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    DWORD done = 0;
    bool waited = false;
    DWORD waitStart = 0;
    BOOL result = TRUE;

    // Block by block: each part lies in one block and waits on its own.
    while (done < n) {
        const DWORD at = position + done;
        const DWORD part = std::min<DWORD>(n - done, kBlockBytes - at % kBlockBytes);
        if (manager && ReadBlockRange(h, info, *manager, at, part, out + done)) {
            done += part;
            continue;
        }
        if (info.m_kind != kKindPlayer || m_notices.NotifyThreadId() == 0) {
            result = fail(ERROR_READ_FAULT);  // download-engine handles never wait
            break;
        }
        if (!manager) {
            Log("readfile_fun", kLogNoBlockManager, info.m_contentId.c_str());
            result = fail(ERROR_READ_FAULT);
            break;
        }
        if (manager->IsPosAtIndexRang(at)) {
            // The media index that memory cannot serve yet reads as no data.
            Log("readfile_fun", "\r\n =========IsPosAtIndexRang return true 22222222");
            result = succeed(done);
            goto finished;
        }
        m_notices.SendWaitNotice(info.m_contentId, at, n - done);
        if (!waited) {
            waited = true;
            waitStart = GetTickCount();
            manager->BeginWait();
        }
        for (;;) {
            // The quit generation is taken before the flags are read, so a
            // change made after this point ends the wait below at once.
            const uint32_t quitSeen = DataWaiters().QuitGeneration();
            if (m_quitFlag || m_stopping) {
                result = fail(ERROR_OPERATION_ABORTED);
                goto finished;
            }
            Log("readfile_fun", kLogWaitingForData, GetTickCount() / 1000, at / kBlockBytes, at % kBlockBytes, part,
                GetCurrentThreadId());
            const DWORD attemptStart = GetTickCount();
            const uint32_t seen = manager->Arrivals();
            if (ReadBlockRange(h, info, *manager, at, part, out + done))
                break;
            const DWORD waitedMs = GetTickCount() - waitStart;
            if (waitedMs < kWaitLimitMs) {
                const DWORD slice = std::min<DWORD>(kAttemptMs, kWaitLimitMs - waitedMs);
                DataWaiters().WaitForChange(manager->ArrivalCounter(), seen, quitSeen, attemptStart + slice);
            } else {
                m_notices.SendWaitFailed(info.m_contentId);
                Log("readfile_fun", kLogWaitFailed, GetTickCount() / 1000);
                result = fail(ERROR_TIMEOUT);
                goto finished;
            }
        }
        done += part;
    }
    if (done == n && result) {
        if (waited)
            Log("readfile_fun", kLogWaitEnded, static_cast<int>(std::time(nullptr)));
        result = succeed(n);
    }
finished:
    if (waited)
        manager->EndWait(GetTickCount() - waitStart);
    return result;
}

DWORD CFileAccessMgr::GetDelayTmCnt(const char *contentId)
{
    if (contentId == nullptr || contentId[0] == '\0')
        return 0;
    std::shared_ptr<CBlockManager> manager = FindBlockManager(contentId);
    return manager ? manager->GetDelayTmCnt() : 0;
}

}  // namespace quillon

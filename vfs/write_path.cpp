// The write path's front: WriteFile of a virtual file, refused while a stop
// runs or when its buffer cannot be read, otherwise taken by the block store
// (assembled into its block; a block it completes is checked and stored).
#include <windows.h>

#include "storage/block_store.h"
#include "vfs/file_access_mgr.h"
#include "vfs/front_status.h"
#include "vfs/user_buffer.h"

namespace quillon {

Served<BOOL> CFileAccessMgr::WriteFile(HANDLE h, LPCVOID buffer, DWORD n, LPDWORD written, LPOVERLAPPED)
{
    std::shared_ptr<CFileInfo> record = FindFileInfo(h);
    if (!record)
        return PassThrough();
    CFileInfo &info = *record;
    CLockGuard guard(info.m_positionLock);
    if (m_handles.Stopping()) {
        if (written)
            *written = 0;
        SetLastError(ERROR_OPERATION_ABORTED);
        return Serve(FALSE);
    }
    if (!BufferReadable(buffer, n)) {
        if (written)
            *written = 0;
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return Serve(FALSE);
    }

    Status taken = Status::Done();
    if (std::shared_ptr<CBlockManager> content = m_store.Find(info.m_contentId))
        taken = m_store.TakeWrite(*content, info.m_kind, info.m_position, buffer, n);
    if (written)
        *written = n;
    info.m_position += n;
    // A completed block that failed its check, or could not be stored, fails
    // the write that completed it; the last error tells which.
    return Serve(ReportStatus(taken));
}

}  // namespace quillon

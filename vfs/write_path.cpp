// The write path's front: WriteFile of a virtual file, refused while a stop
// runs or when its buffer cannot be read, otherwise taken by the block intake.
#include <windows.h>

#include "vfs/file_access_mgr.h"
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

    return Serve(m_intake.Write(info, buffer, n, written));
}

}  // namespace quillon

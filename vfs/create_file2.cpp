// CreateFile2 (and CreateFile2FromApp): the same open as CreateFileW, its
// arguments given in one record.
#include <windows.h>

#include "vfs/file_access_mgr.h"
#include "vfs/user_buffer.h"

namespace quillon {

Served<HANDLE> CFileAccessMgr::CreateFile2(LPCWSTR path, DWORD access, DWORD share, DWORD disposition,
                                           CreateFile2Parameters *parameters)
{
    DWORD flags = 0;
    LPSECURITY_ATTRIBUTES security = nullptr;
    HANDLE templateFile = nullptr;
    if (parameters != nullptr) {
        // A record the system would refuse is left to it.
        if (!BufferReadable(parameters, sizeof *parameters) || parameters->dwSize < sizeof *parameters)
            return PassThrough();
        // CreateFileW takes attributes, flags and quality-of-service flags in
        // one value: the low 16 bits, the high bits, and SECURITY_SQOS_PRESENT
        // with its options.
        flags = (parameters->dwFileAttributes & 0xFFFF) | parameters->dwFileFlags | parameters->dwSecurityQosFlags;
        security = parameters->lpSecurityAttributes;
        templateFile = parameters->hTemplateFile;
    }
    return CreateFileW(path, access, share, security, disposition, flags, templateFile);
}

Served<HANDLE> CFileAccessMgr::CreateFile2FromApp(LPCWSTR path, DWORD access, DWORD share, DWORD disposition,
                                                  CreateFile2Parameters *parameters)
{
    return CreateFile2(path, access, share, disposition, parameters);
}

}  // namespace quillon

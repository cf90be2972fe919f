// Opening virtual files: which CreateFile calls are virtual, the records they
// get in Handle2Info, and the block manager of each content.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "blockinfo/file_piece_info.h"
#include "storage/block_geometry.h"
#include "storage/block_manager.h"
#include "vfs/file_access_mgr.h"
#include "vfs/virtual_path.h"

namespace quillon {

namespace {

// An open of a virtual file that cannot be served (its block-info file is
// bad, memory ran short, or the library stops: once it has stopped, the
// handle would read the placeholder) fails with the reason: passed to the
// system, it would hand out the placeholder, whose bytes are no media.
Served<HANDLE> Refuse(const Status &why)
{
    SetLastError(why.Error());
    return Serve(INVALID_HANDLE_VALUE);
}

}  // namespace

Served<HANDLE> CFileAccessMgr::CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                           DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if (path == nullptr || m_rootKey.empty())
        return PassThrough();
    // Widened as the system widens it; bytes that are not text of the code
    // page name no virtual file.
    std::wstring wide;
    const Result<bool> widened = WidenAnsi(path, wide);
    if (!widened.Ok())
        return Refuse(widened.GetStatus());
    if (!widened.Value())
        return PassThrough();
    return OpenPath(wide.c_str(), path, access, share, security, disposition, flags, templateFile);
}

Served<HANDLE> CFileAccessMgr::CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                           DWORD disposition, DWORD flags, HANDLE templateFile)
{
    return OpenPath(path, nullptr, access, share, security, disposition, flags, templateFile);
}

Served<HANDLE> CFileAccessMgr::OpenPath(LPCWSTR path, LPCSTR narrowPath, DWORD access, DWORD share,
                                        LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                        HANDLE templateFile)
{
    VirtualPath target;
    const Result<bool> classified = ClassifyVirtualPath(path, target);
    if (!classified.Ok())
        return Refuse(classified.GetStatus());
    if (!classified.Value())
        return PassThrough();
    const std::string shown = LogText(target.fullPath);
    Log("openfile_fun", "\r\n !!! CreateFileW %s", shown.c_str());
    if (m_handles.Stopping())
        return Refuse(Status::Failed(ERROR_OPERATION_ABORTED));
    Log("OpenFile",
        "\r\ncreatefilew %s, dwDesiredAccess:%ld, dwShareMode:%ld, \t\t\t\t\t\t\t, dwCreationDisposition:%ld, "
        "dwFlagsAndAttributes:%ld, hTemplateFile:%ld",
        shown.c_str(), access, share, disposition, flags, reinterpret_cast<LONG_PTR>(templateFile));

    if (flags & FILE_FLAG_OVERLAPPED)
        m_completionPorts.PrepareCompletionPorts();

    // The real open takes the caller's own text, so that the file opened is
    // the one the system would open for the caller (long paths, prefixes and
    // all).
    HANDLE real = INVALID_HANDLE_VALUE;
    if (narrowPath != nullptr) {
        PFN_CreateFileA realCreate = reinterpret_cast<PFN_CreateFileA>(m_reals.Get(kRealCreateFileA));
        if (realCreate != nullptr)
            real = realCreate(narrowPath, access, share, security, disposition, flags, templateFile);
    } else {
        PFN_CreateFileW realCreate = reinterpret_cast<PFN_CreateFileW>(m_reals.Get(kRealCreateFileW));
        if (realCreate != nullptr)
            real = realCreate(path, access, share, security, disposition, flags, templateFile);
    }
    if (real != INVALID_HANDLE_VALUE)
        return OpenWithRealHandle(real, target);
    if (target.kind != kKindBlockReal)
        return Serve(INVALID_HANDLE_VALUE);  // the real open's failure stands
    return OpenWithGeneratedHandle(target);
}

Served<HANDLE> CFileAccessMgr::OpenWithRealHandle(HANDLE real, const VirtualPath &path)
{
    std::shared_ptr<CFileInfo> info(new (std::nothrow) CFileInfo);
    PFN_CloseHandle realClose = reinterpret_cast<PFN_CloseHandle>(m_reals.Get(kRealCloseHandle));
    if (!info) {
        if (realClose)
            realClose(real);
        return Refuse(Status::Failed(ERROR_NOT_ENOUGH_MEMORY));
    }
    info->m_contentId = path.contentId;
    info->m_fileSize = path.mediaSize;
    info->m_kind = path.kind;

    info->m_identity = IdentityOf(real);

    CLockGuard guard(m_lock);
    const Status entered = InsertFileInfo(real, info);
    if (entered.Ok()) {
        char text[1400];
        std::snprintf(text, sizeof text,
                      "\n#####Insert m_Handle2Info size:%u"
                      "Handle:%p\n ---FileName:%s\n",
                      static_cast<unsigned>(OpenFileCount()), real, LogText(path.fullPath).c_str());
        OutputDebugStringA(text);
        Log("Handle2Info", "%s", text);
    }
    const Status ready = entered.Ok() ? EnsureBlockManager(path.contentId, path.bifPath) : entered;
    if (!ready.Ok()) {
        // Nothing of this open may stay behind: the record goes and the real
        // handle is closed before the open fails.
        RemoveFileInfo(real);
        if (realClose)
            realClose(real);
        return Refuse(ready);
    }
    return Serve(real);
}

Served<HANDLE> CFileAccessMgr::OpenWithGeneratedHandle(const VirtualPath &path)
{
    std::shared_ptr<CFileInfo> info(new (std::nothrow) CFileInfo);
    if (!info)
        return Refuse(Status::Failed(ERROR_NOT_ENOUGH_MEMORY));
    info->m_contentId = path.contentId;
    info->m_fileSize = path.mediaSize;
    info->m_kind = kKindBlockGenerated;

    // The generated value is the handle of an unnamed event of the library's
    // own: no real open can return it while it is in use, and the real file
    // functions fail on it.
    CLockGuard guard(m_lock);
    HANDLE generated = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (generated == nullptr)
        return Refuse(Status::Failed(GetLastError()));
    info->m_identity = IdentityOf(generated);
    // A record under the value is stale (the system has just handed the
    // value out), and the insert replaces it.
    Status ready = InsertFileInfo(generated, info);
    if (ready.Ok())
        ready = EnsureBlockManager(path.contentId, path.bifPath);
    if (!ready.Ok()) {
        RemoveFileInfo(generated);
        ::CloseHandle(generated);
        return Refuse(ready);
    }
    return Serve(generated);
}

Status CFileAccessMgr::EnsureBlockManager(const std::string &contentId, const std::wstring &bifPath)
{
    return m_store.Open(contentId, bifPath).GetStatus();
}

Served<HFILE> CFileAccessMgr::OpenFile(LPCSTR name, LPOFSTRUCT ofstruct, UINT style)
{
    if (name == nullptr || m_rootKey.empty())
        return PassThrough();
    // Styles that leave no handle open are the system's.
    if (style & (OF_EXIST | OF_PARSE | OF_DELETE))
        return PassThrough();
    const char *named = (style & OF_REOPEN) && ofstruct != nullptr ? ofstruct->szPathName : name;
    std::wstring wide;
    VirtualPath target;
    const Result<bool> widened = WidenAnsi(named, wide);
    const Result<bool> classified =
        widened.Ok() && widened.Value() ? ClassifyVirtualPath(wide.c_str(), target) : widened;
    if (!classified.Ok()) {
        SetLastError(classified.Error());
        return Serve(HFILE_ERROR);
    }
    if (!classified.Value())
        return PassThrough();
    if (m_handles.Stopping()) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return Serve(HFILE_ERROR);
    }
    PFN_OpenFile realOpen = reinterpret_cast<PFN_OpenFile>(m_reals.Get(kRealOpenFile));
    if (realOpen == nullptr)
        return Serve(HFILE_ERROR);
    const HFILE file = realOpen(name, ofstruct, style);
    if (file == HFILE_ERROR)
        return Serve(file);
    // The file's handle is a virtual handle from now on, as CreateFile's is.
    const Served<HANDLE> opened = OpenWithRealHandle(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(file)), target);
    return Serve(opened.value == INVALID_HANDLE_VALUE ? HFILE_ERROR : file);
}

}  // namespace quillon

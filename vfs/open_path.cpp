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
#include "diag/ansi_text.h"
#include "vfs/file_access_mgr.h"

namespace quillon {

namespace {

const size_t kPathBufferChars = 1024;

// The extension of a lower-cased path: the text after its last ".", or the whole
// path when it has none. False when the path ends with ".".
bool ExtensionOf(const std::string &path, std::string &ext)
{
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        ext = path;
        return !ext.empty();
    }
    if (dot + 1 >= path.size())
        return false;
    ext = path.substr(dot + 1);
    return true;
}

bool Contains(const std::string &text, const char *word)
{
    return text.find(word) != std::string::npos;
}

// The position of the last backslash before end, or npos. Double-byte
// characters are stepped over whole: in some ANSI code pages a trail byte is
// 0x5C, and taking it for a separator splits the file's name.
size_t LastSeparator(const std::string &text, size_t end)
{
    size_t found = std::string::npos;
    for (size_t i = 0; i < end && i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\')
            found = i;
        else if (IsDBCSLeadByte(c) && i + 1 < text.size())
            ++i;
    }
    return found;
}

// The path as narrow text in the ANSI code page; false when it does not fit or
// holds a character the code page has not, or has only approximately: the
// narrow text would name another file.
bool NarrowExactly(LPCWSTR path, char *narrow, int size)
{
    BOOL defaulted = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, narrow, size, nullptr, &defaulted);
    if (n == 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A code page that takes no such flags (UTF-8) holds every character.
        defaulted = FALSE;
        n = WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, size, nullptr, nullptr);
    }
    return n != 0 && !defaulted;
}

// The kind of virtual file a path names, from its part after the root: a
// player when it holds "player", else a download engine when it holds "block".
DWORD KindOf(const std::string &underRoot)
{
    if (Contains(underRoot, "player"))
        return kKindPlayer;
    if (Contains(underRoot, "block"))
        return kKindBlockReal;
    return kKindNone;
}

// A virtual file opened while the library stops would be read as the
// placeholder's bytes once it has stopped: the open fails instead.
HANDLE RefuseWhileStopping(bool *passThrough)
{
    *passThrough = false;
    SetLastError(ERROR_OPERATION_ABORTED);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE CFileAccessMgr::CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE templateFile, bool *passThrough)
{
    *passThrough = true;
    if (path == nullptr || m_rootDir.empty())
        return INVALID_HANDLE_VALUE;
    // A path that does not fit the conversion buffer cannot be a virtual file.
    // (Bytes that are not text of the code page widen to a replacement
    // character, which CreateFileW then finds it cannot narrow exactly.)
    wchar_t wide[kPathBufferChars] = {0};
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, static_cast<int>(kPathBufferChars)) == 0)
        return INVALID_HANDLE_VALUE;
    return CreateFileW(wide, access, share, security, disposition, flags, templateFile, passThrough);
}

HANDLE CFileAccessMgr::CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE templateFile, bool *passThrough)
{
    *passThrough = true;
    if (path == nullptr || m_rootDir.empty())
        return INVALID_HANDLE_VALUE;
    // The real open and the block-info path are narrow system paths of at most
    // MAX_PATH characters: a longer path can only be the system's (a generated
    // handle for it would name a file that cannot exist, and a real one that
    // CreateFileW reaches would be lost).
    if (std::wcslen(path) > MAX_PATH)
        return INVALID_HANDLE_VALUE;
    char narrow[kPathBufferChars] = {0};
    if (!NarrowExactly(path, narrow, static_cast<int>(kPathBufferChars)))
        return INVALID_HANDLE_VALUE;
    const std::string p = LowerAnsi(narrow);
    const size_t rootAt = p.find(m_rootDir);
    if (rootAt == std::string::npos)
        return INVALID_HANDLE_VALUE;
    std::string ext;
    if (!ExtensionOf(p, ext) || ext == "bif" || !m_mediaExtensions.IsMedia(ext))
        return INVALID_HANDLE_VALUE;
    // "player" and "block" count only after the root: a root whose own name
    // holds one of them must not make every path under it that kind.
    const std::string underRoot = p.substr(rootAt + m_rootDir.size());

    Log("openfile_fun", "\r\n !!! CreateFileW %s", p.c_str());
    std::string bifPath, contentId;
    DWORD mediaSize = 0;
    if (!CheckVirtualPath(p, bifPath, contentId, mediaSize))
        return INVALID_HANDLE_VALUE;
    if (m_stopping)
        return RefuseWhileStopping(passThrough);
    Log("OpenFile",
        "\r\ncreatefilew %s, dwDesiredAccess:%ld, dwShareMode:%ld, \t\t\t\t\t\t\t, dwCreationDisposition:%ld, "
        "dwFlagsAndAttributes:%ld, hTemplateFile:%ld",
        p.c_str(), access, share, disposition, flags, reinterpret_cast<LONG_PTR>(templateFile));

    if (flags & FILE_FLAG_OVERLAPPED)
        m_completionPorts.PrepareCompletionPorts();

    *passThrough = false;
    PFN_CreateFileA realCreate = reinterpret_cast<PFN_CreateFileA>(m_reals.Get(kRealCreateFileA));
    HANDLE real = realCreate != nullptr
                      ? realCreate(p.c_str(), access, share, security, disposition, flags, templateFile)
                      : INVALID_HANDLE_VALUE;
    if (real != INVALID_HANDLE_VALUE)
        return OpenWithRealHandle(real, p, KindOf(underRoot), contentId, bifPath, mediaSize, passThrough);
    if (KindOf(underRoot) != kKindBlockReal)
        return INVALID_HANDLE_VALUE;  // the real open's failure stands
    return OpenWithGeneratedHandle(p, contentId, bifPath, mediaSize, passThrough);
}

HANDLE CFileAccessMgr::OpenWithRealHandle(HANDLE real, const std::string &path, DWORD kind,
                                          const std::string &contentId, const std::string &bifPath, DWORD mediaSize,
                                          bool *passThrough)
{
    std::shared_ptr<CFileInfo> info(new (std::nothrow) CFileInfo);
    PFN_CloseHandle realClose = reinterpret_cast<PFN_CloseHandle>(m_reals.Get(kRealCloseHandle));
    if (!info) {
        if (realClose)
            realClose(real);
        *passThrough = true;
        return nullptr;
    }
    info->m_contentId = contentId;
    info->m_fileSize = mediaSize;
    info->m_kind = kind;

    info->m_identity = IdentityOf(real);

    CLockGuard guard(m_lock);
    bool entered = InsertFileInfo(real, info);
    if (entered) {
        char text[1400];
        std::snprintf(text, sizeof text,
                      "\n#####Insert m_Handle2Info size:%u"
                      "Handle:%p\n ---FileName:%s\n",
                      static_cast<unsigned>(OpenFileCount()), real, path.c_str());
        OutputDebugStringA(text);
        Log("Handle2Info", "%s", text);
    }
    if (!entered || !EnsureBlockManager(contentId, bifPath)) {
        // Nothing of this open may stay behind: the record goes and the real
        // handle is closed before the caller's call is passed through.
        RemoveFileInfo(real);
        if (realClose)
            realClose(real);
        if (m_stopping)
            return RefuseWhileStopping(passThrough);
        *passThrough = true;
        return nullptr;
    }
    return real;
}

HANDLE CFileAccessMgr::OpenWithGeneratedHandle(const std::string &path, const std::string &contentId,
                                               const std::string &bifPath, DWORD mediaSize, bool *passThrough)
{
    std::shared_ptr<CFileInfo> info(new (std::nothrow) CFileInfo);
    if (!info)
        return INVALID_HANDLE_VALUE;
    info->m_contentId = contentId;
    info->m_fileSize = mediaSize;
    info->m_kind = kKindBlockGenerated;

    // The generated value is the handle of an unnamed event of the library's
    // own: no real open can return it while it is in use, and the real file
    // functions fail on it.
    CLockGuard guard(m_lock);
    HANDLE generated = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (generated != nullptr)
        info->m_identity = IdentityOf(generated);
    if (generated == nullptr || FindFileInfo(generated) || !InsertFileInfo(generated, info) ||
        !EnsureBlockManager(contentId, bifPath)) {
        if (generated != nullptr) {
            RemoveFileInfo(generated);
            ::CloseHandle(generated);
        }
        if (m_stopping)
            return RefuseWhileStopping(passThrough);
        *passThrough = true;
        return nullptr;
    }
    return generated;
}

bool CFileAccessMgr::EnsureBlockManager(const std::string &contentId, const std::string &bifPath)
{
    if (FindBlockManager(contentId))
        return true;
    std::shared_ptr<CBlockManager> manager(new (std::nothrow) CBlockManager(this));
    if (!manager || !manager->LoadBlockInfo(bifPath.c_str()))
        return false;
    return static_cast<bool>(AddBlockManager(contentId, manager));
}

bool CFileAccessMgr::CheckVirtualPath(const std::string &path, std::string &bifPath, std::string &contentId,
                                      DWORD &mediaSize)
{
    size_t last = LastSeparator(path, path.size());
    if (last == std::string::npos || last == 0)
        return false;
    size_t before = LastSeparator(path, last);
    if (before == std::string::npos)
        return false;
    bifPath = path.substr(0, last + 1) + "bif.bif";
    contentId = path.substr(before + 1, last - before - 1);

    CFilePieceInfo info;
    if (!info.LoadBifFile(bifPath.c_str()))
        return false;
    mediaSize = info.MediaFileSize();
    return LowerAnsi(info.WholeFileHash().ToBase32()) == LowerAnsi(contentId);
}

HFILE CFileAccessMgr::OpenFile(LPCSTR name, LPOFSTRUCT ofstruct, UINT style, bool *passThrough)
{
    *passThrough = true;
    if (name == nullptr || m_rootDir.empty() || std::strstr(name, m_rootDir.c_str()) == nullptr)
        return 0;
    *passThrough = false;
    PFN_OpenFile realOpen = reinterpret_cast<PFN_OpenFile>(m_reals.Get(kRealOpenFile));
    return realOpen != nullptr ? realOpen(name, ofstruct, style) : HFILE_ERROR;
}

}  // namespace quillon

// Sizes by path: GetFileAttributesEx and the FindFirstFile searches give the
// media size for a virtual file's path (everything else they give is the
// placeholder's); the answers about every other path are the system's.
// The real call is made by the replacement, outside the manager; these only
// amend what it returned.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "diag/ansi_text.h"
#include "vfs/file_access_mgr.h"
#include "vfs/user_buffer.h"

namespace quillon {

namespace {

const size_t kPathBufferChars = 1024;

// Wide text of narrow text in the ANSI code page, as the narrow calls widen.
bool Widen(LPCSTR text, std::wstring &out)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return false;
    try {
        out.assign(static_cast<size_t>(n), L'\0');
    } catch (...) {
        return false;
    }
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n) != n)
        return false;
    out.resize(static_cast<size_t>(n - 1));
    return true;
}

// The directory part of a search pattern, ending with its separator ("" for
// a bare name, "c:" for a drive-relative one): what an entry's name is joined
// to.
std::wstring DirectoryOf(const std::wstring &pattern)
{
    const size_t last = pattern.find_last_of(L"\\/");
    if (last != std::wstring::npos)
        return pattern.substr(0, last + 1);
    if (pattern.size() >= 2 && pattern[1] == L':')
        return pattern.substr(0, 2);
    return std::wstring();
}

template <typename FindData> bool IsDirectoryEntry(const FindData &entry)
{
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool EntryName(const WIN32_FIND_DATAW &entry, std::wstring &name)
{
    try {
        name.assign(entry.cFileName, wcsnlen(entry.cFileName, MAX_PATH));
    } catch (...) {
        return false;
    }
    return true;
}

bool EntryName(const WIN32_FIND_DATAA &entry, std::wstring &name)
{
    char text[MAX_PATH + 1];
    std::memcpy(text, entry.cFileName, MAX_PATH);
    text[MAX_PATH] = '\0';
    return Widen(text, name);
}

// The steps of the open path's classification (vfs/open_path.cpp), for wide
// text: narrowed exactly, lower-cased, compared with the root.
bool NarrowExactly(LPCWSTR path, char *narrow, int size)
{
    BOOL defaulted = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, narrow, size, nullptr, &defaulted);
    if (n == 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
        defaulted = FALSE;
        n = WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, size, nullptr, nullptr);
    }
    return n != 0 && !defaulted;
}

wchar_t FoldAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Whether text holds lowerRoot, A-Z folded as the narrow root is: a test with
// no allocation and no conversion, so that a path outside the root (nearly
// every path a program asks about) costs a scan of its characters.
bool HoldsRoot(LPCWSTR text, const std::wstring &lowerRoot)
{
    if (lowerRoot.empty())
        return false;
    for (LPCWSTR start = text; *start != L'\0'; ++start) {
        size_t i = 0;
        while (i < lowerRoot.size() && start[i] != L'\0' && FoldAscii(start[i]) == lowerRoot[i])
            ++i;
        if (i == lowerRoot.size())
            return true;
    }
    return false;
}

}  // namespace

BOOL CALLBACK CFileAccessMgr::MakeQueryRoot(PINIT_ONCE, PVOID self, PVOID *)
{
    CFileAccessMgr *manager = static_cast<CFileAccessMgr *>(self);
    std::wstring wide;
    if (Widen(manager->m_rootDir.c_str(), wide)) {
        for (wchar_t &c : wide)
            c = FoldAscii(c);
        manager->m_queryRoot.swap(wide);
    }
    return TRUE;
}

const std::wstring &CFileAccessMgr::QueryRoot()
{
    InitOnceExecuteOnce(&m_queryRootOnce, &CFileAccessMgr::MakeQueryRoot, this, nullptr);
    return m_queryRoot;
}

CFileAccessMgr::PathClass CFileAccessMgr::ClassifyQueryPath(LPCWSTR path, DWORD &kind, DWORD &mediaSize)
{
    // The open path's classification, as CreateFileW makes it: a path outside
    // the root, a path under it, or a virtual file with its kind and size.
    kind = kKindNone;
    mediaSize = 0;
    if (path == nullptr || m_rootDir.empty() || std::wcslen(path) > MAX_PATH)
        return PathClass::kOutsideRoot;
    const DWORD error = GetLastError();
    if (!HoldsRoot(path, QueryRoot())) {
        SetLastError(error);
        return PathClass::kOutsideRoot;
    }
    // Only a media extension can name a virtual file: looked at before the
    // whole path is converted.
    LPCWSTR lastDot = std::wcsrchr(path, L'.');
    if (lastDot == nullptr || std::wcspbrk(lastDot, L"\\/") != nullptr) {
        SetLastError(error);
        return PathClass::kUnderRoot;
    }
    {
        // An extension of ASCII letters is judged here as the narrow one would be.
        char ext[16];
        size_t n = 0;
        bool ascii = true;
        for (LPCWSTR c = lastDot + 1; *c != L'\0' && ascii; ++c) {
            ascii = *c < 0x80 && n + 1 < sizeof ext;
            if (ascii)
                ext[n++] = static_cast<char>(FoldAscii(*c));
        }
        ext[n] = '\0';
        if (ascii && (n == 0 || std::strcmp(ext, "bif") == 0 || !m_mediaExtensions.IsMedia(ext))) {
            SetLastError(error);
            return PathClass::kUnderRoot;
        }
    }
    char narrow[kPathBufferChars] = {0};
    const bool exact = NarrowExactly(path, narrow, static_cast<int>(kPathBufferChars));
    SetLastError(error);
    if (!exact)
        return PathClass::kOutsideRoot;
    const std::string p = LowerAnsi(narrow);
    const size_t rootAt = p.find(m_rootDir);
    if (rootAt == std::string::npos)
        return PathClass::kOutsideRoot;
    const size_t dot = p.rfind('.');
    if (dot == std::string::npos || dot + 1 >= p.size())
        return PathClass::kUnderRoot;
    const std::string ext = p.substr(dot + 1);
    if (ext == "bif" || !m_mediaExtensions.IsMedia(ext))
        return PathClass::kUnderRoot;
    const std::string underRoot = p.substr(rootAt + m_rootDir.size());
    if (underRoot.find("player") != std::string::npos)
        kind = kKindPlayer;
    else if (underRoot.find("block") != std::string::npos)
        kind = kKindBlockReal;
    else
        return PathClass::kUnderRoot;
    std::string bifPath, contentId;
    const bool isVirtual = CheckVirtualPath(p, bifPath, contentId, mediaSize);
    SetLastError(error);
    return isVirtual ? PathClass::kVirtual : PathClass::kUnderRoot;
}

bool CFileAccessMgr::MediaSizeOfPath(LPCWSTR path, DWORD &mediaSize)
{
    DWORD kind = kKindNone;
    return ClassifyQueryPath(path, kind, mediaSize) == PathClass::kVirtual;
}

bool CFileAccessMgr::NamesVirtualFile(POBJECT_ATTRIBUTES attributes)
{
    // A name relative to a directory handle is left to the system: the
    // library cannot tell what it names.
    if (attributes == nullptr || !BufferReadable(attributes, sizeof *attributes) ||
        attributes->RootDirectory != nullptr || attributes->ObjectName == nullptr ||
        !BufferReadable(attributes->ObjectName, sizeof *attributes->ObjectName))
        return false;
    const UNICODE_STRING name = *attributes->ObjectName;
    const USHORT length = name.Length / sizeof(wchar_t);
    if (name.Buffer == nullptr || length == 0 || length > MAX_PATH + 8 || !BufferReadable(name.Buffer, name.Length))
        return false;
    std::wstring path;
    try {
        path.assign(name.Buffer, length);
    } catch (...) {
        return false;
    }
    // The system's names of a DOS path: \??\C:\..., \DosDevices\C:\...
    for (const wchar_t *prefix : {L"\\??\\", L"\\DosDevices\\"}) {
        const size_t n = std::wcslen(prefix);
        if (path.size() > n && _wcsnicmp(path.c_str(), prefix, n) == 0) {
            path.erase(0, n);
            break;
        }
    }
    DWORD mediaSize = 0;
    return MediaSizeOfPath(path.c_str(), mediaSize);
}

void CFileAccessMgr::AmendAttributes(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data)
{
    DWORD mediaSize = 0;
    if (level != GetFileExInfoStandard || data == nullptr || !MediaSizeOfPath(path, mediaSize))
        return;
    WIN32_FILE_ATTRIBUTE_DATA *out = static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(data);
    if (!BufferWritable(out, sizeof *out) || (out->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return;
    out->nFileSizeHigh = 0;
    out->nFileSizeLow = mediaSize;
}

void CFileAccessMgr::AmendAttributes(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data)
{
    std::wstring wide;
    if (path != nullptr && Widen(path, wide))
        AmendAttributes(wide.c_str(), level, data);
}

template <typename FindData> void CFileAccessMgr::AmendEntry(const std::wstring &directory, FindData *entry)
{
    std::wstring name;
    if (entry == nullptr || !BufferWritable(entry, sizeof *entry) || IsDirectoryEntry(*entry) ||
        !EntryName(*entry, name))
        return;
    DWORD mediaSize = 0;
    try {
        if (!MediaSizeOfPath((directory + name).c_str(), mediaSize))
            return;
    } catch (...) {
        return;
    }
    entry->nFileSizeHigh = 0;
    entry->nFileSizeLow = mediaSize;
}

template <typename FindData>
void CFileAccessMgr::BeginSearchOf(HANDLE search, const std::wstring &pattern, FindData *first)
{
    std::wstring directory;
    try {
        directory = DirectoryOf(pattern);
    } catch (...) {
        return;
    }
    DWORD kind = kKindNone, mediaSize = 0;
    // A search outside the root lists no virtual file: its entries are not
    // looked at again.
    if (ClassifyQueryPath((directory.empty() ? pattern : directory).c_str(), kind, mediaSize) ==
            PathClass::kOutsideRoot &&
        !directory.empty())
        return;
    AmendEntry(directory, first);
    m_searches.Add(search, directory);
}

void CFileAccessMgr::BeginSearch(HANDLE search, LPCWSTR pattern, WIN32_FIND_DATAW *first)
{
    std::wstring wide;
    try {
        if (pattern == nullptr)
            return;
        wide = pattern;
    } catch (...) {
        return;
    }
    BeginSearchOf(search, wide, first);
}

void CFileAccessMgr::BeginSearch(HANDLE search, LPCSTR pattern, WIN32_FIND_DATAA *first)
{
    std::wstring wide;
    if (pattern != nullptr && Widen(pattern, wide))
        BeginSearchOf(search, wide, first);
}

void CFileAccessMgr::AmendSearch(HANDLE search, WIN32_FIND_DATAW *next)
{
    std::wstring directory;
    if (!m_searches.Empty() && m_searches.Find(search, directory))
        AmendEntry(directory, next);
}

void CFileAccessMgr::AmendSearch(HANDLE search, WIN32_FIND_DATAA *next)
{
    std::wstring directory;
    if (!m_searches.Empty() && m_searches.Find(search, directory))
        AmendEntry(directory, next);
}

void CFileAccessMgr::EndSearch(HANDLE search)
{
    if (!m_searches.Empty())
        m_searches.Remove(search);
}

}  // namespace quillon

// Sizes by path: GetFileAttributesEx and the FindFirstFile searches give the
// media size for a virtual file's path (everything else they give is the
// placeholder's); the answers about every other path are the system's.
// The real call is made by the replacement, outside the manager; these only
// amend what it returned.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "vfs/file_access_mgr.h"
#include "vfs/user_buffer.h"
#include "vfs/virtual_path.h"

namespace quillon {

namespace {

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
    return WidenAnsi(text, name);
}

}  // namespace

bool CFileAccessMgr::MediaSizeOfPath(LPCWSTR path, DWORD &mediaSize)
{
    // The open path's own classification; the caller's last error is the real
    // call's and stays so.
    const DWORD error = GetLastError();
    VirtualPath target;
    const bool isVirtual = ClassifyVirtualPath(path, target);
    SetLastError(error);
    if (isVirtual)
        mediaSize = target.mediaSize;
    return isVirtual;
}

bool CFileAccessMgr::PathUnderRoot(const std::wstring &path)
{
    const DWORD error = GetLastError();
    bool under = false;
    try {
        const std::wstring full = ResolvePath(path.c_str());
        under = !full.empty() && !m_rootKey.empty() && FoldCase(full).find(m_rootKey) != std::wstring::npos;
    } catch (...) {
        under = false;
    }
    SetLastError(error);
    return under;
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
    if (name.Buffer == nullptr || length == 0 || !BufferReadable(name.Buffer, name.Length))
        return false;
    std::wstring path;
    try {
        path.assign(name.Buffer, length);
    } catch (...) {
        return false;
    }
    // The system's names of a DOS path: \??\C:\..., \DosDevices\C:\...,
    // and of a share: \??\UNC\server\share\... (\\server\share\...).
    for (const wchar_t *prefix : {L"\\??\\", L"\\DosDevices\\"}) {
        const size_t n = std::wcslen(prefix);
        if (path.size() > n && _wcsnicmp(path.c_str(), prefix, n) == 0) {
            path.erase(0, n);
            if (path.size() > 4 && _wcsnicmp(path.c_str(), L"UNC\\", 4) == 0)
                path.replace(0, 4, L"\\\\");
            else
                path.insert(0, L"\\\\?\\");  // taken literally, as the system takes it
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
    if (path != nullptr && WidenAnsi(path, wide))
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
    // A search outside the root lists no virtual file: its entries are not
    // looked at again.
    if (!directory.empty() && !PathUnderRoot(directory))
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
    if (pattern != nullptr && WidenAnsi(pattern, wide))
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

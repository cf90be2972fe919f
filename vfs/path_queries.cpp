// Sizes by path: GetFileAttributesEx and the FindFirstFile searches give the
// media size for a virtual file's path (everything else they give is the
// placeholder's); the answers about every other path are the system's.
// The real call is made by the replacement, outside the manager; these only
// amend what it returned.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <new>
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

// The entry's name (true), or ERROR_NOT_ENOUGH_MEMORY.
Result<bool> EntryName(const WIN32_FIND_DATAW &entry, std::wstring &name)
{
    try {
        name.assign(entry.cFileName, wcsnlen(entry.cFileName, MAX_PATH));
    } catch (const std::bad_alloc &) {
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    return true;
}

// The entry's name widened (true); a name that is no text of the code page
// names no virtual file and is left as it is (false).
Result<bool> EntryName(const WIN32_FIND_DATAA &entry, std::wstring &name)
{
    char text[MAX_PATH + 1];
    std::memcpy(text, entry.cFileName, MAX_PATH);
    text[MAX_PATH] = '\0';
    return WidenAnsi(text, name);
}

// What a listing shows of a path that the classification refused for its
// bad block-info file: the system's answer (the open of it fails). Only a
// want of memory fails the listing.
Result<bool> ListedAsVirtual(const Result<bool> &classified)
{
    if (!classified.Ok() && classified.Error() == ERROR_FILE_CORRUPT)
        return false;
    return classified;
}

}  // namespace

Result<bool> CFileAccessMgr::MediaSizeOfPath(LPCWSTR path, DWORD &mediaSize)
{
    // The open path's own classification; the caller's last error is the real
    // call's and stays so.
    const DWORD error = GetLastError();
    VirtualPath target;
    const Result<bool> isVirtual = ClassifyVirtualPath(path, target);
    SetLastError(error);
    if (isVirtual.Ok() && isVirtual.Value())
        mediaSize = target.mediaSize;
    return isVirtual;
}

Result<bool> CFileAccessMgr::PathUnderRoot(const std::wstring &path)
{
    const DWORD error = GetLastError();
    Result<bool> under = false;
    try {
        const std::wstring full = ResolvePath(path.c_str());
        under = !full.empty() && !m_rootKey.empty() && FoldCase(full).find(m_rootKey) != std::wstring::npos;
    } catch (const std::bad_alloc &) {
        under = Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    SetLastError(error);
    return under;
}

Result<bool> CFileAccessMgr::NamesVirtualFile(POBJECT_ATTRIBUTES attributes)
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
    } catch (const std::bad_alloc &) {
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    DWORD mediaSize = 0;
    return MediaSizeOfPath(path.c_str(), mediaSize);
}

Status CFileAccessMgr::AmendAttributes(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data)
{
    if (level != GetFileExInfoStandard || data == nullptr)
        return Status::Done();
    DWORD mediaSize = 0;
    const Result<bool> isVirtual = ListedAsVirtual(MediaSizeOfPath(path, mediaSize));
    if (!isVirtual.Ok() || !isVirtual.Value())
        return isVirtual.GetStatus();
    WIN32_FILE_ATTRIBUTE_DATA *out = static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(data);
    if (!BufferWritable(out, sizeof *out) || (out->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Status::Done();
    out->nFileSizeHigh = 0;
    out->nFileSizeLow = mediaSize;
    return Status::Done();
}

Status CFileAccessMgr::AmendAttributes(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data)
{
    std::wstring wide;
    if (path == nullptr)
        return Status::Done();
    const Result<bool> widened = WidenAnsi(path, wide);
    if (!widened.Ok() || !widened.Value())
        return widened.GetStatus();
    return AmendAttributes(wide.c_str(), level, data);
}

template <typename FindData> Status CFileAccessMgr::AmendEntry(const std::wstring &directory, FindData *entry)
{
    if (entry == nullptr || !BufferWritable(entry, sizeof *entry) || IsDirectoryEntry(*entry))
        return Status::Done();
    std::wstring path;
    const Result<bool> named = EntryName(*entry, path);
    if (!named.Ok() || !named.Value())
        return named.GetStatus();
    try {
        path.insert(0, directory);
    } catch (const std::bad_alloc &) {
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    DWORD mediaSize = 0;
    const Result<bool> isVirtual = ListedAsVirtual(MediaSizeOfPath(path.c_str(), mediaSize));
    if (!isVirtual.Ok() || !isVirtual.Value())
        return isVirtual.GetStatus();
    entry->nFileSizeHigh = 0;
    entry->nFileSizeLow = mediaSize;
    return Status::Done();
}

template <typename FindData>
Status CFileAccessMgr::BeginSearchOf(HANDLE search, const std::wstring &pattern, FindData *first)
{
    std::wstring directory;
    try {
        directory = DirectoryOf(pattern);
    } catch (const std::bad_alloc &) {
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    // A search outside the root lists no virtual file: its entries are not
    // looked at again.
    if (!directory.empty()) {
        const Result<bool> under = PathUnderRoot(directory);
        if (!under.Ok() || !under.Value())
            return under.GetStatus();
    }
    const Status amended = AmendEntry(directory, first);
    if (!amended.Ok())
        return amended;
    if (!m_searches.Add(search, directory))
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    return Status::Done();
}

Status CFileAccessMgr::BeginSearch(HANDLE search, LPCWSTR pattern, WIN32_FIND_DATAW *first)
{
    if (pattern == nullptr)
        return Status::Done();
    std::wstring wide;
    try {
        wide = pattern;
    } catch (const std::bad_alloc &) {
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    return BeginSearchOf(search, wide, first);
}

Status CFileAccessMgr::BeginSearch(HANDLE search, LPCSTR pattern, WIN32_FIND_DATAA *first)
{
    if (pattern == nullptr)
        return Status::Done();
    std::wstring wide;
    const Result<bool> widened = WidenAnsi(pattern, wide);
    if (!widened.Ok() || !widened.Value())
        return widened.GetStatus();
    return BeginSearchOf(search, wide, first);
}

template <typename FindData> Status CFileAccessMgr::AmendSearchOf(HANDLE search, FindData *next)
{
    std::wstring directory;
    if (m_searches.Empty())
        return Status::Done();
    const Result<bool> kept = m_searches.Find(search, directory);
    if (!kept.Ok() || !kept.Value())
        return kept.GetStatus();
    return AmendEntry(directory, next);
}

Status CFileAccessMgr::AmendSearch(HANDLE search, WIN32_FIND_DATAW *next)
{
    return AmendSearchOf(search, next);
}

Status CFileAccessMgr::AmendSearch(HANDLE search, WIN32_FIND_DATAA *next)
{
    return AmendSearchOf(search, next);
}

void CFileAccessMgr::EndSearch(HANDLE search)
{
    if (!m_searches.Empty())
        m_searches.Remove(search);
}

}  // namespace quillon

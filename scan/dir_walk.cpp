#include "scan/dir_walk.h"

#include <windows.h>

#include <cwchar>
#include <new>

namespace quillon {

namespace {

// Lower-cases A-Z only.
std::wstring LowerName(const wchar_t *name)
{
    std::wstring lowered(name);
    for (wchar_t &c : lowered)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return lowered;
}

// Closes a search handle however the walk of its directory ends.
class CFindGuard {
public:
    explicit CFindGuard(HANDLE h) : m_h(h) { }
    ~CFindGuard() { FindClose(m_h); }
    CFindGuard(const CFindGuard &) = delete;
    CFindGuard &operator=(const CFindGuard &) = delete;

private:
    HANDLE m_h;
};

bool Wanted(const std::wstring &lowered, const wchar_t *filter)
{
    if (std::wcscmp(filter, L".*") == 0)
        return true;
    const size_t filterLength = std::wcslen(filter);
    const size_t at = lowered.find(filter);
    return at != std::wstring::npos && at + filterLength == lowered.size();
}

void Walk(const std::wstring &directory, const wchar_t *filter, int recursive, std::vector<std::wstring> &list)
{
    std::wstring base = directory;
    if (base.back() != L'\\')
        base += L'\\';
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((base + L"*.*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    CFindGuard guard(find);
    do {
        const wchar_t *name = entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (name[0] == L'\0' || std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0)
                continue;
            // A junction or link may lead out of the tree or back into it; the
            // walk's results are deleted by the local scan, so it stays inside.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                continue;
            if (recursive)
                Walk(base + name, filter, recursive, list);
            continue;
        }
        const std::wstring lowered = LowerName(name);
        if (Wanted(lowered, filter))
            list.push_back(base + lowered);
    } while (FindNextFileW(find, &entry));
}

}  // namespace

void CollectFilesByExt(const wchar_t *directory, const wchar_t *filter, int recursive,
                       std::vector<std::wstring> &list)
{
    if (!directory || directory[0] == L'\0' || !filter || filter[0] == L'\0')
        return;
    try {
        Walk(directory, filter, recursive, list);
    } catch (const std::bad_alloc &) {
        // Out of memory: the list keeps what was collected so far.
    }
}

}  // namespace quillon

#include "scan/dir_walk.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace quillon {

namespace {

// Lower-cases A-Z only, through UTF-16 so that double-byte characters of the
// ANSI code page are never split or altered. A name that does not convert is
// returned as it is.
std::string LowerName(const char *name)
{
    wchar_t wide[1024];
    int n = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 1024);
    if (n <= 0)
        return name;
    for (int i = 0; i < n; ++i)
        if (wide[i] >= L'A' && wide[i] <= L'Z')
            wide[i] = static_cast<wchar_t>(wide[i] - L'A' + L'a');
    char narrow[1024];
    int m = WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
    if (m <= 0)
        return name;
    return narrow;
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

bool Wanted(const std::string &lowered, const char *filter)
{
    if (std::strcmp(filter, ".*") == 0)
        return true;
    const size_t filterLength = std::strlen(filter);
    const size_t at = lowered.find(filter);
    return at != std::string::npos && at + filterLength == lowered.size();
}

void Walk(const std::string &directory, const char *filter, int recursive, std::vector<std::string> &list)
{
    std::string base = directory;
    if (base.back() != '\\')
        base += '\\';
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((base + "*.*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    CFindGuard guard(find);
    do {
        const char *name = entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            // A junction or link may lead out of the tree or back into it; the
            // walk's results are deleted by the local scan, so it stays inside.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                continue;
            if (recursive)
                Walk(base + name, filter, recursive, list);
            continue;
        }
        const std::string lowered = LowerName(name);
        if (Wanted(lowered, filter))
            list.push_back(base + lowered);
    } while (FindNextFileA(find, &entry));
}

}  // namespace

void CollectFilesByExt(const char *directory, const char *filter, int recursive, std::vector<std::string> &list)
{
    if (!directory || directory[0] == '\0' || !filter || filter[0] == '\0')
        return;
    try {
        Walk(directory, filter, recursive, list);
    } catch (const std::bad_alloc &) {
        // Out of memory: the list keeps what was collected so far.
    }
}

}  // namespace quillon

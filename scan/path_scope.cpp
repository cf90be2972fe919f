#include "scan/path_scope.h"

#include <windows.h>

namespace quillon {

namespace {

// The system's full path of path; empty when it cannot be resolved or does not
// fit a system path.
std::wstring FullPath(const std::wstring &path)
{
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH)
        return std::wstring();
    return std::wstring(full, n);
}

std::wstring WithBackslash(std::wstring dir)
{
    if (!dir.empty() && dir.back() != L'\\')
        dir += L'\\';
    return dir;
}

bool SameName(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

CPathScope::CPathScope(const std::wstring &dir)
{
    if (dir.empty())
        return;
    m_prefix = WithBackslash(dir);
    m_resolved = WithBackslash(FullPath(dir));
}

bool CPathScope::Contains(const std::wstring &path) const
{
    if (!Valid() || path.size() <= m_prefix.size() || path.compare(0, m_prefix.size(), m_prefix) != 0)
        return false;
    const std::wstring relative = path.substr(m_prefix.size());
    const std::wstring full = FullPath(path);
    return !full.empty() && SameName(full, m_resolved + relative);
}

}  // namespace quillon

#include "scan/path_scope.h"

#include <windows.h>

#include "diag/ansi_text.h"

namespace quillon {

namespace {

// The system's full path of path; empty when it cannot be resolved or does not
// fit a system path.
std::string FullPath(const std::string &path)
{
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH)
        return std::string();
    return std::string(full, n);
}

std::string WithBackslash(std::string dir)
{
    if (!dir.empty() && dir.back() != '\\')
        dir += '\\';
    return dir;
}

}  // namespace

CPathScope::CPathScope(const std::string &dir)
{
    if (dir.empty())
        return;
    m_prefix = WithBackslash(dir);
    m_resolved = WithBackslash(FullPath(dir));
}

bool CPathScope::Contains(const std::string &path) const
{
    if (!Valid() || path.size() <= m_prefix.size() || path.compare(0, m_prefix.size(), m_prefix) != 0)
        return false;
    const std::string relative = path.substr(m_prefix.size());
    const std::string full = FullPath(path);
    return !full.empty() && LowerAnsi(full) == LowerAnsi(m_resolved + relative);
}

}  // namespace quillon

#pragma once
// The paths the local scan may delete: those strictly inside a directory (the
// root directory, or a content directory), judged by where the system itself
// resolves them.
#include <string>

namespace quillon {

class CPathScope {
public:
    // dir as the directory walk was given it; resolved once with
    // GetFullPathNameW. An empty or unresolvable dir gives an invalid scope.
    explicit CPathScope(const std::wstring &dir);

    bool Valid() const { return !m_resolved.empty(); }

    // True when path, built by the directory walk as dir + "\" + relative part,
    // resolves to the resolved dir + "\" + the same relative part (compared as
    // the file system compares names, ignoring case): strictly below dir, never
    // dir itself, and not turned by the system's path rules into another path
    // (trailing dots or spaces, "..", longer than 259).
    bool Contains(const std::wstring &path) const;

private:
    std::wstring m_prefix;    // dir as given, ending with a backslash
    std::wstring m_resolved;  // dir resolved, ending with a backslash
};

}  // namespace quillon

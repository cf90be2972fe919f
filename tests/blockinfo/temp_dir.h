/*
 * Gives a test its own directory, and helpers that read or write a whole file in one call. The
 * same recursive delete clears a stale tree before use and removes the tree at the end, so two
 * live objects must not share a path. The write helper reports failure as false, the read helper
 * as an empty string.
 */
#pragma once
// A fresh directory under the temp directory, removed with its contents at the end.
#include <windows.h>

#include <string>

namespace quillon {
namespace test {

inline void RemoveTree(const std::string &dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = fd.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string path = dir + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    // RemoveDirectoryA takes only an empty directory, so it comes after the loop, and after
    // FindClose because an open search handle keeps the directory in use.
    RemoveDirectoryA(dir.c_str());
}

class TempDir {
public:
    TempDir()
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        static unsigned counter = 0;
        m_path =
            std::string(base) + "quillon_bi_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
        if (m_path.back() == '\\')
            m_path.pop_back();
        // Process ids are used again, so an earlier run may have left a tree with this name.
        RemoveTree(m_path);
        CreateDirectoryA(m_path.c_str(), nullptr);
    }
    ~TempDir() { RemoveTree(m_path); }
    const std::string &Path() const { return m_path; }
    std::string operator/(const std::string &name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};

inline bool WriteWholeFile(const std::string &path, const void *data, size_t n)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data, DWORD(n), &written, nullptr);
    CloseHandle(h);
    return ok && written == n;
}

inline std::string ReadWholeFile(const std::string &path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::string();
    std::string s(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    if (!s.empty())
        ReadFile(h, &s[0], DWORD(s.size()), &got, nullptr);
    CloseHandle(h);
    // Cuts off the zero bytes that the read did not fill; a failed read gives an empty string.
    s.resize(got);
    return s;
}

}  // namespace test
}  // namespace quillon

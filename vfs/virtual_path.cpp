#include "vfs/virtual_path.h"

#include <cwchar>
#include <new>

namespace quillon {

namespace {

const wchar_t kLiteralPrefix[] = L"\\\\?\\";  // \\?\ .
const wchar_t kDevicePrefix[] = L"\\\\.\\";   // \\.\ .
const size_t kPrefixLength = 4;
const size_t kLongestComponent = 255;

bool StartsWith(const std::wstring &text, const wchar_t *prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// After a "\\?\" or "\\.\" prefix: "UNC\server\share" is "\\server\share".
std::wstring WithoutPrefix(const std::wstring &text)
{
    const std::wstring rest = text.substr(kPrefixLength);
    if (rest.size() >= 4 && _wcsnicmp(rest.c_str(), L"UNC\\", 4) == 0)
        return L"\\\\" + rest.substr(4);
    return rest;
}

bool FullyQualified(const std::wstring &path)
{
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\')
        return true;
    return path.size() >= 3 && ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') && path[1] == L':' &&
           path[2] == L'\\';
}

typedef WCHAR(NTAPI *PFN_RtlUpcaseUnicodeChar)(WCHAR);

PFN_RtlUpcaseUnicodeChar SystemUpcase()
{
    static const PFN_RtlUpcaseUnicodeChar upcase = reinterpret_cast<PFN_RtlUpcaseUnicodeChar>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
    return upcase;
}

}  // namespace

RawExtension RawFinalExtension(LPCWSTR path, std::string &ext)
{
    const size_t length = std::wcslen(path);
    const bool literal = std::wcsncmp(path, kLiteralPrefix, kPrefixLength) == 0;
    size_t start = length;
    while (start > 0 && path[start - 1] != L'\\' && (literal || path[start - 1] != L'/'))
        --start;
    if (start == length)
        return RawExtension::kNone;  // a directory's path
    size_t end = length;
    if (!literal) {
        while (end > start && (path[end - 1] == L'.' || path[end - 1] == L' '))
            --end;
        if (end == start)
            return RawExtension::kResolving;  // ".", ".." or only dots and spaces
    }
    size_t dot = end;
    while (dot > start && path[dot - 1] != L'.')
        --dot;
    if (dot == start || dot == end)
        return RawExtension::kNone;
    ext.clear();
    for (size_t i = dot; i < end; ++i) {
        const wchar_t c = path[i];
        if (c >= 0x80)
            return RawExtension::kNone;
        ext += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
    }
    return RawExtension::kFound;
}

std::wstring ResolvePath(LPCWSTR path)
{
    if (std::wcsncmp(path, kLiteralPrefix, kPrefixLength) == 0)
        return WithoutPrefix(path);
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetFullPathNameW(path, MAX_PATH + 1, buffer, nullptr);
    if (n == 0)
        return std::wstring();
    std::wstring full;
    if (n <= MAX_PATH) {
        full.assign(buffer, n);
    } else {
        // n counts the terminating zero here.
        full.assign(n, L'\0');
        const DWORD m = GetFullPathNameW(path, n, &full[0], nullptr);
        if (m == 0 || m >= n)
            return std::wstring();
        full.resize(m);
    }
    if (StartsWith(full, kDevicePrefix))
        return WithoutPrefix(full);
    return full;
}

std::wstring RootKey(const std::wstring &root)
{
    std::wstring key;
    if (StartsWith(root, kLiteralPrefix)) {
        key = WithoutPrefix(root);
    } else {
        key = root;
        for (wchar_t &c : key)
            if (c == L'/')
                c = L'\\';
        if (FullyQualified(key)) {
            const std::wstring full = ResolvePath(key.c_str());
            if (!full.empty())
                key = full;
        }
    }
    return FoldCase(key);
}

std::wstring FoldCase(const std::wstring &text)
{
    std::wstring out(text);
    const PFN_RtlUpcaseUnicodeChar upcase = SystemUpcase();
    for (wchar_t &c : out) {
        if (upcase != nullptr)
            c = upcase(c);
        else if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return out;
}

bool ComponentsFit(const std::wstring &resolved)
{
    size_t run = 0;
    for (wchar_t c : resolved) {
        run = c == L'\\' ? 0 : run + 1;
        if (run > kLongestComponent)
            return false;
    }
    return true;
}

std::wstring OpenableForm(const std::wstring &resolved)
{
    if (resolved.size() < MAX_PATH)
        return resolved;
    if (resolved.size() >= 2 && resolved[0] == L'\\' && resolved[1] == L'\\')
        return L"\\\\?\\UNC\\" + resolved.substr(2);
    return kLiteralPrefix + resolved;
}

}  // namespace quillon

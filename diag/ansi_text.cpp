#include "diag/ansi_text.h"

#include <windows.h>

#include <new>
#include <vector>

namespace quillon {

std::string LowerAnsi(const std::string &text)
{
    if (text.empty())
        return text;
    int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide <= 0)
        return text;
    std::vector<wchar_t> w(static_cast<size_t>(wide));
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), wide);
    // Done on wide characters because the second byte of a double-byte character can have the
    // value of an ASCII capital, such as 0x41.
    for (wchar_t &c : w)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    int narrow = WideCharToMultiByte(CP_ACP, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0)
        return text;
    std::string out(static_cast<size_t>(narrow), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), wide, &out[0], narrow, nullptr, nullptr);
    return out;
}

Result<bool> WidenAnsi(const char *text, std::wstring &out)
{
    try {
        out.clear();
        if (text[0] == '\0')
            return true;
        const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
        if (n <= 0)
            return false;
        out.assign(static_cast<size_t>(n), L'\0');
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, &out[0], n) != n)
            return false;
        out.resize(static_cast<size_t>(n - 1));
        return true;
    } catch (const std::bad_alloc &) {
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
}

std::string LogText(const std::wstring &path)
{
    try {
        const int n = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
        if (n <= 0)
            return std::string();
        std::string out(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, &out[0], n, nullptr, nullptr);
        out.resize(static_cast<size_t>(n - 1));
        return out;
    } catch (const std::bad_alloc &) {
        return std::string();
    }
}

bool NarrowExactAnsi(const std::wstring &text, std::string &out)
{
    try {
        out.clear();
        if (text.empty())
            return true;
        BOOL defaulted = FALSE;
        int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr, &defaulted);
        if (n == 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
            // A code page that takes no such flag (UTF-8) holds every character.
            n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
            if (n <= 1)
                return false;
            out.assign(static_cast<size_t>(n), '\0');
            WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
        } else {
            if (n <= 1 || defaulted)
                return false;
            out.assign(static_cast<size_t>(n), '\0');
            WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, &out[0], n, nullptr, &defaulted);
            if (defaulted)
                return false;
        }
        out.resize(static_cast<size_t>(n - 1));
        return true;
    } catch (const std::bad_alloc &) {
        out.clear();
        return false;
    }
}

}  // namespace quillon

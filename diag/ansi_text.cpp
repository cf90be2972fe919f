/*
 * Lower-cases A-Z in ANSI text by way of UTF-16, returning the input unchanged when a conversion
 * yields no length.
 */
#include "diag/ansi_text.h"

#include <windows.h>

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

}  // namespace quillon

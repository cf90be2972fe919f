#pragma once
// Text of the ANSI code page and UTF-16, converted as the system converts it.
#include <string>

#include "diag/status.h"

namespace quillon {

// Lower-casing of narrow text in the ANSI code page: the text is widened, only
// the letters A-Z become a-z, and it is narrowed again, so double-byte
// characters are never split or changed.
std::string LowerAnsi(const std::string &text);

// text of the ANSI code page widened as the system widens it, of any length;
// false when it holds bytes that are not text of the code page; fails with
// ERROR_NOT_ENOUGH_MEMORY.
Result<bool> WidenAnsi(const char *text, std::wstring &out);

// text in the ANSI code page character for character; false when the code page
// lacks one of its characters (no best-fit or default character stands in).
bool NarrowExactAnsi(const std::wstring &text, std::string &out);

// Narrow text of a wide path for log lines (characters the ANSI code page has
// not become '?').
std::string LogText(const std::wstring &path);

}  // namespace quillon

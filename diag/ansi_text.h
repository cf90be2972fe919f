#pragma once
// Lower-casing of narrow text in the ANSI code page: the text is widened, only
// the letters A-Z become a-z, and it is narrowed again, so double-byte
// characters are never split or changed.
#include <string>

namespace quillon {

std::string LowerAnsi(const std::string &text);

}  // namespace quillon

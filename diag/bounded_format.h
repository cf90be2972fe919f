#pragma once
// Bounded printf-style formatting for the diagnostic logs.
#include <cstdarg>
#include <cstddef>

namespace quillon {

// Formats into buf (capacity bytes, > 0). A text that does not fit is cut at
// capacity - 1 characters; buf is always zero-terminated. Returns the length of
// what was written, without the terminator. A formatting error yields "".
size_t FormatBoundedV(char *buf, size_t capacity, const char *format, va_list args);
size_t FormatBounded(char *buf, size_t capacity, const char *format, ...);

}  // namespace quillon

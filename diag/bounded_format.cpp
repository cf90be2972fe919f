/*
 * Wraps vsnprintf so that callers get the length actually stored, not the length wanted.
 */
#include "diag/bounded_format.h"

#include <cstdio>

namespace quillon {

size_t FormatBoundedV(char *buf, size_t capacity, const char *format, va_list args)
{
    if (buf == nullptr || capacity == 0)
        return 0;
    buf[0] = '\0';
    if (format == nullptr)
        return 0;
    int n = std::vsnprintf(buf, capacity, format, args);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    buf[capacity - 1] = '\0';
    // vsnprintf reports the uncut length: with capacity 8 and a 12-character result, n is 12 and 7
    // is returned.
    return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

size_t FormatBounded(char *buf, size_t capacity, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    size_t n = FormatBoundedV(buf, capacity, format, args);
    va_end(args);
    return n;
}

}  // namespace quillon

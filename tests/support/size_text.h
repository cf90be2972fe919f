#pragma once
// Byte counts and rates on the command lines of host tools: a number with an
// optional K, M or G suffix (powers of 1024), e.g. "200M", "6.5M", "65536".
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testhost {

// false for an empty text, trailing junk, a negative value or one above max.
inline bool ParseByteCount(const char *text, double max, double &out)
{
    if (text == nullptr || *text == '\0' || *text == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || errno != 0 || !(v >= 0))
        return false;
    switch (*end) {
    case 'k':
    case 'K':
        v *= 1024.0;
        ++end;
        break;
    case 'm':
    case 'M':
        v *= 1048576.0;
        ++end;
        break;
    case 'g':
    case 'G':
        v *= 1073741824.0;
        ++end;
        break;
    default:
        break;
    }
    if (*end != '\0' || v > max)
        return false;
    out = v;
    return true;
}

inline bool ParseU32(const char *text, uint32_t &out)
{
    double v = 0;
    if (!ParseByteCount(text, 4294967295.0, v) || v != static_cast<double>(static_cast<uint32_t>(v)))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// "6.0 MiB" style text of a byte count.
inline std::string MiBText(double bytes, int decimals = 1)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f MiB", decimals, bytes / 1048576.0);
    return text;
}

}  // namespace testhost

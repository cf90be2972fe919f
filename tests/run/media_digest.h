#pragma once
// The digest the test players print of what they read (64-bit FNV-1a, as 16
// hex digits), so that a test compares it with the source's.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline uint64_t Fnv1a(const std::vector<uint8_t> &bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

inline std::string Hex(uint64_t v)
{
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

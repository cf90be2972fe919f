#include "host/version_compare.h"

#include <cstdlib>
#include <cstring>

namespace quillon {

namespace {

// The four numeric parts of a version text. strtoll stops at the first character
// that is not a digit, so a part never reads into the next one; overflow clamps.
void SplitVersion(const char *text, long long parts[4])
{
    for (int i = 0; i < 4; ++i)
        parts[i] = 0;
    if (text == nullptr)
        return;
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        parts[i] = std::strtoll(p, nullptr, 10);
        p = std::strchr(p, '.');
        if (p == nullptr)
            return;
        ++p;
    }
}

}  // namespace

bool CompareVersions(const char *a, const char *b)
{
    long long pa[4];
    long long pb[4];
    SplitVersion(a, pa);
    SplitVersion(b, pb);
    for (int i = 0; i < 4; ++i) {
        if (pa[i] != pb[i])
            return pa[i] > pb[i];
    }
    return false;
}

}  // namespace quillon

/*
 * Fills a file with pseudo-random words from one reused buffer, and removes the file again if a
 * write or the close fails.
 */
#include "media_generator.h"

#include <windows.h>

#include <vector>

namespace demo {

bool GenerateMediaFile(const std::string &path, uint32_t size, uint32_t seed, std::string *error)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        if (error)
            *error = "cannot create " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::vector<uint32_t> chunk(262144);  // 1 MiB
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    // The shifts and XORs turn 0 into 0, so a zero state would write nothing but zeros.
    if (x == 0)
        x = 1;
    uint32_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        for (uint32_t &w : chunk) {
            // xorshift32: fast, and never the same 4 bytes at two nearby places.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            w = x;
        }
        // Cuts the last write to what is left: 2.5 MiB go out as 1048576, 1048576 and 524288
        // bytes.
        const DWORD n = left < chunk.size() * 4 ? left : static_cast<DWORD>(chunk.size() * 4);
        DWORD written = 0;
        ok = WriteFile(f, chunk.data(), n, &written, nullptr) && written == n;
        left -= n;
    }
    // The close is tested first so that it also happens after a failed write; the handle shares
    // nothing, so the deletion needs it closed.
    if (!CloseHandle(f) || !ok) {
        if (error)
            *error = "cannot write " + path;
        DeleteFileA(path.c_str());
        return false;
    }
    return true;
}

}  // namespace demo

/*
 * Walks the caller's range one VirtualQuery region at a time and stops at the first that fails.
 */
#include "vfs/user_buffer.h"

namespace quillon {

bool UserBufferHas(const void *p, DWORD n, DWORD rights)
{
    ULONG_PTR at = reinterpret_cast<ULONG_PTR>(p);
    if (n == 0)
        return true;
    // In 32 bits, 0xFFFFF000 + 0x1000 wraps to 0 and is refused.
    if (at == 0 || at + n < at)
        return false;  // null, or running past the end of the address space
    const ULONG_PTR end = at + n;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void *>(at), &region, sizeof region) != sizeof region)
            return false;
        // One matching bit of the mask is enough.
        if (region.State != MEM_COMMIT || (region.Protect & rights) == 0 || (region.Protect & PAGE_GUARD) != 0)
            return false;
        // Counted from the region's base, not from `at`: 0x1234 in a 0x2000-byte region at 0x1000
        // moves on to 0x3000.
        const ULONG_PTR next = reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize;
        // A sum that wraps would otherwise send the loop backwards.
        if (next <= at)
            return false;
        at = next;
    }
    return true;
}

}  // namespace quillon

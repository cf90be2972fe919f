#pragma once
// Checks of a caller's buffer before the library copies into or out of it, as
// the system checks a ReadFile/WriteFile buffer against its count: a buffer
// shorter than the count fails the call instead of faulting inside the host.
#include <windows.h>

namespace quillon {

// True when all n bytes at p are committed memory with one of the protections
// in `rights` (and no guard page). n = 0 is always true; a null p with n > 0 never.
bool UserBufferHas(const void *p, DWORD n, DWORD rights);

inline bool BufferWritable(void *p, DWORD n)
{
    return UserBufferHas(p, n, PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY);
}

inline bool BufferReadable(const void *p, DWORD n)
{
    return UserBufferHas(p, n,
                         PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                             PAGE_EXECUTE_WRITECOPY);
}

}  // namespace quillon

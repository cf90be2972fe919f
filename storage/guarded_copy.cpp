#include "storage/guarded_copy.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace quillon {

namespace {

// The copy in progress on this thread: where to resume when a page of the view
// faults, and which addresses count as the view.
struct CopyGuard {
    void *resume[5];  // __builtin_setjmp buffer: frame pointer, resume address, stack pointer
    uintptr_t from = 0;
    uintptr_t to = 0;
    bool active = false;
};
thread_local CopyGuard t_guard;

LONG CALLBACK OnFault(EXCEPTION_POINTERS *e)
{
    CopyGuard &g = t_guard;
    const EXCEPTION_RECORD *r = e->ExceptionRecord;
    if (!g.active || (r->ExceptionCode != EXCEPTION_IN_PAGE_ERROR && r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) ||
        r->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t at = r->ExceptionInformation[1];
    if (at < g.from || at >= g.to)
        return EXCEPTION_CONTINUE_SEARCH;
    g.active = false;
    // Resume where __builtin_setjmp returned, as __builtin_longjmp would.
    CONTEXT *c = e->ContextRecord;
#if defined(_M_IX86) || defined(__i386__)
    c->Ebp = DWORD(uintptr_t(g.resume[0]));
    c->Eip = DWORD(uintptr_t(g.resume[1]));
    c->Esp = DWORD(uintptr_t(g.resume[2]));
#else
    c->Rbp = DWORD64(uintptr_t(g.resume[0]));
    c->Rip = DWORD64(uintptr_t(g.resume[1]));
    c->Rsp = DWORD64(uintptr_t(g.resume[2]));
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

__attribute__((noinline)) bool CopyUnderGuard(void *destination, const void *source, size_t length)
{
    CopyGuard &g = t_guard;
    if (__builtin_setjmp(g.resume) != 0)
        return false;  // a page of the view faulted
    g.active = true;
    std::memcpy(destination, source, length);
    g.active = false;
    return true;
}

}  // namespace

bool GuardedCopy(void *destination, const void *source, size_t length, const void *view, size_t viewLength)
{
    if (length == 0)
        return true;
    if (!destination || !source || !view)
        return false;
    CopyGuard &g = t_guard;
    g.from = uintptr_t(view);
    g.to = uintptr_t(view) + viewLength;
    // The handler is there only while this thread copies; other threads'
    // exceptions pass it by.
    void *handler = AddVectoredExceptionHandler(1, OnFault);
    if (!handler)
        return false;
    const bool copied = CopyUnderGuard(destination, source, length);
    g.active = false;
    RemoveVectoredExceptionHandler(handler);
    return copied;
}

}  // namespace quillon

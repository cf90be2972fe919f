#pragma once
// Counts the threads that are running this module's code on behalf of a hooked
// call, so that whoever stops the hooks can wait until none is before freeing
// what those threads use (and before the module may be unmapped).
//
// A replacement enters the gate before it reads any state its owner may free
// and leaves it before it calls a real function that can block for long (a read
// of a pipe, a wait on a port): only the library's own work is counted.
//
// The owner's stop: publish that the state is gone (an interlocked exchange,
// which is a full barrier), then Drain(). A thread that entered before the
// exchange is waited for; one that enters after it sees the state gone. Needs
// no construction, so it works for calls made before and after static objects
// of the module exist.
#include <windows.h>

namespace quillon {

class CCallGate {
public:
    constexpr CCallGate() { }
    CCallGate(const CCallGate &) = delete;
    CCallGate &operator=(const CCallGate &) = delete;

    void Enter() { InterlockedIncrement(&m_inside); }
    void Leave() { InterlockedDecrement(&m_inside); }
    LONG Inside() const { return InterlockedCompareExchange(const_cast<volatile LONG *>(&m_inside), 0, 0); }
    // Returns once no thread is inside. REQUIRES: not called from inside.
    void Drain() const;

private:
    volatile LONG m_inside = 0;
};

// The one gate of every replacement function of the process.
CCallGate &ReplacementCalls();

// Inside the gate for the guard's scope.
class CGateEntry {
public:
    CGateEntry() { ReplacementCalls().Enter(); }
    ~CGateEntry() { ReplacementCalls().Leave(); }
    CGateEntry(const CGateEntry &) = delete;
    CGateEntry &operator=(const CGateEntry &) = delete;
};

}  // namespace quillon

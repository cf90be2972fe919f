#include "intercept/call_gate.h"

namespace quillon {

namespace {
CCallGate g_replacementCalls;
}

void CCallGate::Drain() const
{
    // Threads stay inside only for the library's own work (a waiting read has
    // been told to give up before the drain), so polling ends soon.
    for (DWORD spins = 0; Inside() != 0; ++spins)
        Sleep(spins < 16 ? 0 : 1);
}

CCallGate &ReplacementCalls()
{
    return g_replacementCalls;
}

}  // namespace quillon

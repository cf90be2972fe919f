#include <windows.h>

#include "host/process.h"

// Runs under the loader lock: no thread is started and no hook installed here.
// On unload the relay thread is stopped; the thread's body returning counts as
// its end, since the thread itself cannot finish ending until the lock is free.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    quillon::g_module = instance;
    if (reason == DLL_PROCESS_DETACH)
        quillon::StopRelayThread();
    return TRUE;
}

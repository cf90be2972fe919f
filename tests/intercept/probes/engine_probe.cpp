// A DLL with the hook engine linked in, as in the library: its GetTickCount hook
// is a static object that must uninstall itself when the DLL is unloaded.
#include <windows.h>

#include "probe_symbols.h"

#include "intercept/import_hook.h"

extern "C" void *imp_GetTickCount __asm__(PROBE_IMPORT_SLOT(GetTickCount, 0));

namespace {

quillon::CImportHook g_tick;
volatile LONG g_calls = 0;

DWORD WINAPI CountingTick()
{
    InterlockedIncrement(&g_calls);
    return reinterpret_cast<DWORD(WINAPI *)()>(g_tick.GetRealAddress())();
}

}  // namespace

extern "C" {
__declspec(dllexport) void EngineInstallTick()
{
    g_tick.Install("KERNEL32.dll", "GetTickCount", reinterpret_cast<void *>(&CountingTick));
}
__declspec(dllexport) void *EngineTickReplacement()
{
    return reinterpret_cast<void *>(&CountingTick);
}
__declspec(dllexport) void **EngineOwnTickSlot()
{
    return &imp_GetTickCount;
}
__declspec(dllexport) DWORD EngineOwnTick()
{
    return GetTickCount();
}
__declspec(dllexport) LONG EngineTickCalls()
{
    return g_calls;
}
__declspec(dllexport) HMODULE EngineModuleHandle()
{
    return quillon::EngineModule();
}
}

/* A module that imports GetTickCount through two descriptors of KERNEL32 spelled
   differently: ProbeTick through the first, ProbeTick2 through the second. */
#include <windows.h>

#include "probe_symbols.h"

__declspec(dllimport) DWORD WINAPI SecondTick(void);

extern void *imp_GetTickCount __asm__(PROBE_IMPORT_SLOT(GetTickCount, 0));
extern void *imp_SecondTick __asm__(PROBE_IMPORT_SLOT(SecondTick, 0));

__declspec(dllexport) DWORD ProbeTick(void)
{
    return GetTickCount();
}
__declspec(dllexport) DWORD ProbeTick2(void)
{
    return SecondTick();
}
__declspec(dllexport) void **ProbeTickSlot(void)
{
    return &imp_GetTickCount;
}
__declspec(dllexport) void **ProbeTick2Slot(void)
{
    return &imp_SecondTick;
}

BOOL WINAPI ProbeEntry(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return TRUE;
}

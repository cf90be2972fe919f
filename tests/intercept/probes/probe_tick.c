/* A module that reaches GetTickCount and the loader functions through its own
   import table, linked without the C runtime so that its only import descriptor
   is the one of the import library it is built with (a chosen spelling of the
   KERNEL32 name). */
#include <windows.h>

#include "probe_symbols.h"

extern void *imp_GetTickCount __asm__(PROBE_IMPORT_SLOT(GetTickCount, 0));

__declspec(dllexport) DWORD ProbeTick(void)
{
    return GetTickCount();
}
__declspec(dllexport) void **ProbeTickSlot(void)
{
    return &imp_GetTickCount;
}

__declspec(dllexport) FARPROC ProbeGetProcAddress(HMODULE module, LPCSTR name)
{
    return GetProcAddress(module, name);
}

__declspec(dllexport) HMODULE ProbeLoadLibraryA(LPCSTR name)
{
    return LoadLibraryA(name);
}
__declspec(dllexport) HMODULE ProbeLoadLibraryW(LPCWSTR name)
{
    return LoadLibraryW(name);
}
__declspec(dllexport) HMODULE ProbeLoadLibraryExA(LPCSTR name, DWORD flags)
{
    return LoadLibraryExA(name, NULL, flags);
}
__declspec(dllexport) HMODULE ProbeLoadLibraryExW(LPCWSTR name, DWORD flags)
{
    return LoadLibraryExW(name, NULL, flags);
}

BOOL WINAPI ProbeEntry(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return TRUE;
}

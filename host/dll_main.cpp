#include <windows.h>

#include "host/process.h"

HMODULE g_module = nullptr;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    g_module = instance;
    return TRUE;
}

extern "C" {
void __cdecl InitialRootDir(const char *) {}
void __cdecl Uninitial(void) {}
void __cdecl SetQuitFlag(unsigned char) {}
unsigned char __cdecl RegMessageRecv(unsigned short, unsigned long) { return 0; }
unsigned long __cdecl GetDelayTmCnt(const char *) { return 0; }
}

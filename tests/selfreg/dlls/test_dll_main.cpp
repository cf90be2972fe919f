// Entry point of a registration test library: stores its module handle exactly
// as quillon.dll's entry point does, so that the shared self-registration code
// registers this file with this file's version resource.
#include <windows.h>

#include "host/process.h"

namespace quillon {
HMODULE g_module = nullptr;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    quillon::g_module = instance;
    return TRUE;
}

#pragma once
// Self-registration: the default value of HKEY_CLASSES_ROOT\lumoraquillon holds
// the full path of the library file (REG_EXPAND_SZ). An existing registration
// (REG_SZ or REG_EXPAND_SZ) is replaced only by a library whose product version
// is strictly newer than that of the registered file; a value of any other type
// counts as no registration. The library's own path comes from its module handle
// as the entry point stored it (quillon::g_module).
#include <windows.h>

// Both return S_OK on every path: registry and version failures are not reported.
STDAPI DllRegisterServer(void);
STDAPI DllUnregisterServer(void);

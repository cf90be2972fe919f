#pragma once
// Loads a DLL into another process of this process's own kind (typically one created suspended)
// and runs one of its exports there, each on a thread of that process.
#include <windows.h>

#include <cstdint>
#include <string>

namespace quillonrun {

// LoadLibraryA(dllPath) on a remote thread, waiting up to timeoutMs; base gets
// the module's address in that process. false with a reason in error.
bool LoadRemoteLibrary(HANDLE process, const std::string &dllPath, DWORD timeoutMs, uintptr_t *base,
                       std::string *error);

// Runs the export name of the module at base (a DWORD WINAPI f(void *), given
// null) on a remote thread, waiting up to timeoutMs; exitCode gets its result.
bool CallRemoteExport(HANDLE process, uintptr_t base, const char *name, DWORD timeoutMs, DWORD *exitCode,
                      std::string *error);

}  // namespace quillonrun

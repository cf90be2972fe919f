#pragma once
// The engine's five loader hooks and their replacements. A module that a
// LoadLibrary function returns is patched before the call returns; GetProcAddress
// of a hooked function gives its replacement.
#include <windows.h>

#include "intercept/import_hook.h"

namespace quillon {

constexpr int kLoaderHookCount = 5;
enum LoaderHookIndex {
    kHookLoadLibraryA,
    kHookLoadLibraryW,
    kHookLoadLibraryExA,
    kHookLoadLibraryExW,
    kHookGetProcAddress,
};

// The loader hook objects, in the order of LoaderHookIndex.
CImportHook &LoaderHook(int index);
const char *LoaderHookFunction(int index);
void *LoaderHookReplacement(int index);
// The module name the loader hooks are installed with.
extern const char kLoaderHookModule[];

HMODULE WINAPI HookLoadLibraryA(LPCSTR name);
HMODULE WINAPI HookLoadLibraryW(LPCWSTR name);
HMODULE WINAPI HookLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
HMODULE WINAPI HookLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
FARPROC WINAPI HookGetProcAddress(HMODULE module, LPCSTR name);

}  // namespace quillon

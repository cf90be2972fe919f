/*
 * Installs import hooks on GetTickCount and three file functions of KERNEL32. A call through a
 * hooked import lands in a replacement, which raises its counter and forwards to the address its
 * CImportHook holds. The counters are not set back to zero here, while RemoveAllHooks takes the
 * hooks out after each HookTest.
 */
#include "tests/intercept/test_hooks.h"

#include "intercept/loader_hooks.h"

namespace quillon {
namespace test {

CImportHook g_tickHook;
volatile LONG g_tickCalls = 0;

DWORD WINAPI CountingGetTickCount()
{
    InterlockedIncrement(&g_tickCalls);
    return reinterpret_cast<DWORD(WINAPI *)()>(g_tickHook.GetRealAddress())();
}

void InstallTickHook()
{
    g_tickHook.Install("KERNEL32.dll", "GetTickCount", reinterpret_cast<void *>(&CountingGetTickCount));
}

CImportHook g_fileHooks[kFileHookCount];
volatile LONG g_fileCalls[kFileHookCount] = {};
const char *const kFileFunctions[kFileHookCount] = {"CreateFileW", "ReadFile", "SetFilePointerEx"};

namespace {

// The cast is unchecked, so F must be the type of the function that kFileFunctions names at the
// same index.
template <typename F> F Real(int index)
{
    return reinterpret_cast<F>(g_fileHooks[index].GetRealAddress());
}

HANDLE WINAPI MarkedCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile)
{
    InterlockedIncrement(&g_fileCalls[0]);
    return Real<decltype(&CreateFileW)>(0)(path, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI MarkedReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped)
{
    InterlockedIncrement(&g_fileCalls[1]);
    return Real<decltype(&ReadFile)>(1)(file, buffer, size, read, overlapped);
}

BOOL WINAPI MarkedSetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method)
{
    InterlockedIncrement(&g_fileCalls[2]);
    return Real<decltype(&SetFilePointerEx)>(2)(file, distance, position, method);
}

}  // namespace

void *FileReplacement(int index)
{
    switch (index) {
    case 0:
        return reinterpret_cast<void *>(&MarkedCreateFileW);
    case 1:
        return reinterpret_cast<void *>(&MarkedReadFile);
    case 2:
        return reinterpret_cast<void *>(&MarkedSetFilePointerEx);
    }
    return nullptr;
}

void InstallFileHooks()
{
    // One index ties hook, name, replacement and counter together, so a new function needs the
    // same place in each.
    for (int i = 0; i < kFileHookCount; ++i)
        g_fileHooks[i].Install("KERNEL32.dll", kFileFunctions[i], FileReplacement(i));
}

void RemoveAllHooks()
{
    // HookTest calls this after each test, so Uninstall also reaches hooks that the test never
    // installed.
    UninstallLoaderHooks();
    g_tickHook.Uninstall();
    for (CImportHook &hook : g_fileHooks)
        hook.Uninstall();
}

}  // namespace test
}  // namespace quillon

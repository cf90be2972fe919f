// The loader hooks seen from a patched module: GetProcAddress answers with the
// replacement of a hooked function, and modules loaded through a LoadLibrary
// function are patched before the call returns (data-file loads are not).
#include <windows.h>

#include <gtest/gtest.h>

#include "intercept/import_hook.h"
#include "intercept/loader_hooks.h"
#include "tests/intercept/probe_module.h"
#include "tests/intercept/test_hooks.h"

namespace quillon {
namespace test {
namespace {

using SlotFn = void **(*)();
using GetProcFn = FARPROC (*)(HMODULE, LPCSTR);

void *Replacement()
{
    return reinterpret_cast<void *>(&CountingGetTickCount);
}

TEST_F(HookTest, GetProcAddressGivesTheReplacementOnlyWhileInstalled)
{
    CProbeModule probe("probe_k32_lower.dll");
    auto getProc = probe.Export<GetProcFn>("ProbeGetProcAddress");
    ASSERT_NE(getProc, nullptr);
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    HMODULE kernelBase = GetModuleHandleA("kernelbase.dll");
    void *real = KernelExport("kernel32.dll", "GetTickCount");

    InstallTickHook();
    EXPECT_EQ(reinterpret_cast<void *>(getProc(kernel32, "GetTickCount")), Replacement());
    // KERNELBASE's export of the same function, as a delay-load helper binding an
    // api-set import would fetch it.
    if (kernelBase != nullptr) {
        EXPECT_EQ(reinterpret_cast<void *>(getProc(kernelBase, "GetTickCount")), Replacement());
    }
    EXPECT_EQ(reinterpret_cast<void *>(getProc(kernel32, "GetCurrentProcessId")),
              KernelExport("kernel32.dll", "GetCurrentProcessId"));
    EXPECT_EQ(getProc(kernel32, "NoSuchExportAnywhere"), nullptr);
    EXPECT_EQ(reinterpret_cast<void *>(getProc(kernel32, "LoadLibraryA")), reinterpret_cast<void *>(&HookLoadLibraryA));

    g_tickHook.Uninstall();  // the GetProcAddress hook stays
    EXPECT_EQ(*probe.Export<SlotFn>("ProbeTickSlot")(), real);
    EXPECT_EQ(reinterpret_cast<void *>(getProc(kernel32, "GetTickCount")), real);
    RemoveAllHooks();
    EXPECT_EQ(reinterpret_cast<void *>(getProc(kernel32, "GetTickCount")), real);
}

struct LoadVariant {
    const char *what;
    HMODULE (*load)(const CProbeModule &loader, const char *name);
};

const LoadVariant kLoadVariants[] = {
    {"LoadLibraryA",
     [](const CProbeModule &l, const char *name) { return l.Export<HMODULE (*)(LPCSTR)>("ProbeLoadLibraryA")(name); }},
    {"LoadLibraryW",
     [](const CProbeModule &l, const char *name) {
         wchar_t wide[MAX_PATH];
         MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH);
         return l.Export<HMODULE (*)(LPCWSTR)>("ProbeLoadLibraryW")(wide);
     }},
    {"LoadLibraryExA",
     [](const CProbeModule &l, const char *name) {
         return l.Export<HMODULE (*)(LPCSTR, DWORD)>("ProbeLoadLibraryExA")(name, 0);
     }},
    {"LoadLibraryExW",
     [](const CProbeModule &l, const char *name) {
         wchar_t wide[MAX_PATH];
         MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH);
         return l.Export<HMODULE (*)(LPCWSTR, DWORD)>("ProbeLoadLibraryExW")(wide, 0);
     }},
};

TEST_F(HookTest, ModuleLoadedThroughEachLoadLibraryIsPatchedBeforeTheCallReturns)
{
    CProbeModule loader("probe_k32_lower.dll");
    ASSERT_NE(loader.Handle(), nullptr);
    InstallTickHook();
    const char *target = "probe_k32_upper.dll";
    for (const LoadVariant &variant : kLoadVariants) {
        SCOPED_TRACE(variant.what);
        ASSERT_EQ(GetModuleHandleA(target), nullptr);  // a fresh load each time
        HMODULE module = variant.load(loader, target);
        ASSERT_NE(module, nullptr);
        void **slot = reinterpret_cast<SlotFn>(reinterpret_cast<void *>(GetProcAddress(module, "ProbeTickSlot")))();
        EXPECT_EQ(*slot, Replacement());
        FreeLibrary(module);
    }
}

TEST_F(HookTest, DataFileLoadIsNotPatchedAndANormalLoadOfTheSameModuleIs)
{
    CProbeModule loader("probe_k32_lower.dll");
    auto loadEx = loader.Export<HMODULE (*)(LPCSTR, DWORD)>("ProbeLoadLibraryExA");
    auto load = loader.Export<HMODULE (*)(LPCSTR)>("ProbeLoadLibraryA");
    ASSERT_TRUE(loadEx != nullptr && load != nullptr);
    InstallTickHook();

    // Loaded by this program, whose own LoadLibraryA is never patched: the module
    // is in the process but not patched.
    CProbeModule target("probe_k32_upper.dll");
    ASSERT_NE(target.Handle(), nullptr);
    void **slot = target.Export<SlotFn>("ProbeTickSlot")();
    void *real = g_tickHook.GetRealAddress();
    ASSERT_EQ(*slot, real);

    const DWORD dataFlags[] = {LOAD_LIBRARY_AS_DATAFILE, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE,
                               LOAD_LIBRARY_AS_IMAGE_RESOURCE};
    for (DWORD flags : dataFlags) {
        HMODULE data = loadEx("probe_k32_upper.dll", flags);
        EXPECT_NE(data, nullptr) << flags;
        EXPECT_EQ(*slot, real) << flags;
        if (data != nullptr)
            FreeLibrary(data);
    }
    // A data-file load of a module that is not loaded yet gives a data handle.
    HMODULE fresh = loadEx("probe_k32_mixed.dll", LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(fresh, nullptr);
    if (fresh != nullptr)
        FreeLibrary(fresh);

    // Loading the already loaded module normally patches it again.
    HMODULE again = load("probe_k32_upper.dll");
    ASSERT_EQ(again, target.Handle());
    EXPECT_EQ(*slot, Replacement());
    FreeLibrary(again);
}

TEST_F(HookTest, LoaderReplacementsKeepTheLoadersResultAndLastError)
{
    CProbeModule loader("probe_k32_lower.dll");
    auto load = loader.Export<HMODULE (*)(LPCSTR)>("ProbeLoadLibraryA");
    ASSERT_NE(load, nullptr);
    InstallTickHook();
    SetLastError(0);
    EXPECT_EQ(load("no_such_module_anywhere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
}  // namespace test
}  // namespace quillon

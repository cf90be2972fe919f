#pragma once
// Import-table hook engine: redirects the calls that the modules of this process
// make to one exported function (KERNEL32 functions here, and ntdll's
// NtQueryInformationFile) by rewriting the import address table slots that
// hold the function's address.
//
// Use: one process-wide CImportHook per function, with static storage:
//
//     static CImportHook s_createFileA;
//     s_createFileA.Install("KERNEL32.dll", "CreateFileA", (void *)&CFA, true, &real[0]);
//     ...
//     UninstallLoaderHooks();          // first, when shutting down
//     s_createFileA.Uninstall();       // then every function hook
//
// The first Install on an empty hook list also installs the engine's five loader
// hooks (LoadLibraryA/W, LoadLibraryExA/W, GetProcAddress): a module loaded later
// through a LoadLibrary function is patched before that call returns, and
// GetProcAddress hands out the replacement for a hooked function.
//
// What is patched: in every loaded module, every import descriptor (and every
// delay-load descriptor) whose module name equals the hook's, ignoring case, and
// for a KERNEL32 hook also the "kernelbase.dll" and "api-ms-win-core-*"
// descriptors; in each such table, the one slot that holds the function (bound
// delay-load slots included; a delay slot still on its thunk is left alone and
// binds to the replacement through the GetProcAddress hook).
// What is never patched: the module that contains the engine (when the hook
// skips it; the loader hooks always do), and the modules that contain the real
// function (KERNEL32 and KERNELBASE for a KERNEL32 hook), so that calling
// GetRealAddress() always reaches the real function.
//
// Nothing here sits on the call path of a hooked function: the replacement is
// reached directly through the patched slot.
//
// Threads: Install and Uninstall of any hooks are serialised by the engine; the
// loader hooks run on any thread. Neither Install nor Uninstall may be called
// from code that runs under the engine (a replacement of a loader hook).
// A caller that holds a lock which code in a DllMain may also take must not hold
// it across Install/Uninstall: both walk the loader's module list and take the
// loader lock.
#include <windows.h>

namespace quillon {

class CImportHook {
public:
    constexpr CImportHook() { }
    // Uninstalls the hook when it is still installed (library unload).
    ~CImportHook();
    CImportHook(const CImportHook &) = delete;
    CImportHook &operator=(const CImportHook &) = delete;

    // Redirects functionName of moduleName in every loaded module to replacement.
    // The two texts are kept by pointer and must outlive the hook. skipOwnModule
    // leaves the module that contains the engine unpatched. When realOut is given,
    // the real address is stored there before any slot is rewritten, so that a
    // replacement entered at once already finds it.
    // Already installed: does nothing (arguments ignored). A module that is not
    // loaded or a name that is not exported leaves the real address 0; the hook
    // is still installed and no slot changes. True when the hook has a real
    // function (its calls can be redirected), false when none was found.
    bool Install(const char *moduleName, const char *functionName, void *replacement, bool skipOwnModule = true,
                 void **realOut = nullptr);

    // Before Install: KERNEL32 and KERNELBASE are left unpatched too (for a
    // function of another module whose calls from there need not reach the
    // replacement: their own exports are hooked).
    void SkipKernelModules() { m_skipKernelModules = TRUE; }

    // Points every slot that holds the replacement back at the real function and
    // takes the hook out of the list. Not installed: does nothing. The real
    // address stays readable. Addresses that GetProcAddress already handed out
    // are not taken back.
    void Uninstall();

    // The real function found by the last Install; 0 when none was found.
    void *GetRealAddress() const;
    bool IsInstalled() const;

    const char *ModuleName() const { return m_moduleName; }
    const char *FunctionName() const { return m_functionName; }
    void *Replacement() const { return m_replacement; }
    // The next hook in the engine's list (most recently installed first).
    const CImportHook *Next() const;

private:
    friend class CHookList;

    CImportHook *m_next = nullptr;
    const char *m_moduleName = nullptr;
    const char *m_functionName = nullptr;
    void *m_realAddress = nullptr;
    void *m_replacement = nullptr;
    BOOL m_skipOwnModule = FALSE;
    BOOL m_skipKernelModules = FALSE;
    HMODULE m_kernel32 = nullptr;  // left unpatched when m_skipKernelModules
    HMODULE m_kernelBase = nullptr;
    BOOL m_installed = FALSE;
    // The same function as KERNELBASE exports it, when that is another address
    // (KERNEL32 exports stubs that jump there): what "kernelbase.dll" and api-set
    // slots hold. 0 when the same or not exported.
    void *m_systemAddress = nullptr;
    // Modules that contain m_realAddress and m_systemAddress; never patched.
    HMODULE m_realModule = nullptr;
    HMODULE m_systemModule = nullptr;
};

// Removes the five loader hooks, in the order LoadLibraryA, LoadLibraryW,
// LoadLibraryExA, LoadLibraryExW, GetProcAddress. Shutdown calls it before
// uninstalling the function hooks. Once the list is empty, the next Install
// brings the loader hooks back.
void UninstallLoaderHooks();

// The most recently installed hook; walk on with Next().
const CImportHook *FirstInstalledHook();

// --- Engine operations, used by the loader hooks and by tests ---

// What one pass over a module's import tables rewrites: a slot of a descriptor
// named like the hook that holds `from` becomes `to`; a slot of a
// "kernelbase.dll"/api-set descriptor (KERNEL32 hooks) that holds `from` or
// `fromSystem` becomes `toSystem`, or `to` when toSystem is 0.
struct CSlotRewrite {
    void *from;
    void *to;
    void *fromSystem;
    void *toSystem;
};

// Rewrites, in target's import and delay-load tables named for moduleName, the
// one matching slot of each table. A module whose headers do not check out is
// left alone.
void PatchModule(const char *moduleName, const CSlotRewrite &rewrite, HMODULE target);

// Patches the module that a LoadLibrary function has just returned with every
// installed hook (the exclusions above still apply). Does nothing for null, or
// for a data or resource load (LOAD_LIBRARY_AS_DATAFILE, _EXCLUSIVE,
// LOAD_LIBRARY_AS_IMAGE_RESOURCE, or a handle with its low bits set).
void RepatchLoadedModule(HMODULE target, DWORD loadFlags);

// GetProcAddress(module, name) of the real function: through the stored real
// GetProcAddress when the GetProcAddress hook has one, else through this
// module's own (never patched) import. name may be an ordinal.
FARPROC FindRealAddress(HMODULE module, LPCSTR name);

// The replacement of the installed hook whose real (or KERNELBASE) address is
// `address`; `address` itself when no hook covers it.
void *ReplacementForAddress(void *address);

// The module that contains the engine's code: this library, or the program the
// engine is linked into.
HMODULE EngineModule();

}  // namespace quillon

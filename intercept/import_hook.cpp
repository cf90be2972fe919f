#include "intercept/import_hook.h"

#include <tlhelp32.h>

#include <cstring>

#include "intercept/loader_hooks.h"
#include "intercept/module_patch.h"
#include "intercept/pe_imports.h"
#include "intercept/slim_lock.h"

namespace quillon {

static_assert(sizeof(MODULEENTRY32) == (sizeof(void *) == 8 ? 568 : 548), "toolhelp module entry of the ANSI API");

namespace {

// Locks, outermost first: the install lock, then (inside the loader's own lock,
// which the toolhelp walk and pinning take) the slot lock. Nothing is taken under
// the slot lock. The loader hooks take only the slot lock, so a LoadLibrary
// inside a DllMain never waits for an Install that waits for the loader.
CSlimLock g_installLock;  // serialises Install and Uninstall
CSlimLock g_slotLock;     // guards the list, the hooks' fields and every slot write

CImportHook *g_hookList = nullptr;
uint64_t g_maxApplicationAddress = 0;

// Bounds the wait of a hook destroyed at unload: a thread ended during process
// exit may have left the install lock taken.
constexpr DWORD kDestructorLockWaitMs = 2000;
constexpr int kSnapshotAttempts = 8;

HMODULE ModuleContaining(void *address)
{
    HMODULE module = nullptr;
    if (address == nullptr ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return nullptr;
    return module;
}

}  // namespace

// The engine's list operations; they reach the hooks' private fields.
class CHookList {
public:
    // REQUIRES: install lock held.
    static void Install(CImportHook &hook, const char *moduleName, const char *functionName, void *replacement,
                        bool skipOwnModule, void **realOut);
    static void Uninstall(CImportHook &hook);
    // REQUIRES: slot lock held.
    static void RepatchLocked(HMODULE target, HMODULE own);
    static void *ReplacementLocked(void *address);
    static bool IsInstalledLocked(const CImportHook &hook) { return hook.m_installed != FALSE; }
    static void *RealLocked(const CImportHook &hook) { return hook.m_realAddress; }

private:
    static void InstallOne(CImportHook &hook, const char *moduleName, const char *functionName, void *replacement,
                           bool skipOwnModule, void **realOut);
    static void PatchAllModules(const CImportHook &hook, const CSlotRewrite &rewrite);
    static bool IsExcluded(const CImportHook &hook, HMODULE module, HMODULE own);
};

HMODULE EngineModule()
{
    return ModuleContaining(reinterpret_cast<void *>(&EngineModule));
}

bool CHookList::IsExcluded(const CImportHook &hook, HMODULE module, HMODULE own)
{
    return (hook.m_skipOwnModule && module == own) || module == hook.m_realModule ||
           (hook.m_systemModule != nullptr && module == hook.m_systemModule) ||
           (hook.m_kernel32 != nullptr && module == hook.m_kernel32) ||
           (hook.m_kernelBase != nullptr && module == hook.m_kernelBase);
}

void CHookList::Install(CImportHook &hook, const char *moduleName, const char *functionName, void *replacement,
                        bool skipOwnModule, void **realOut)
{
    bool empty;
    {
        CSlimLockGuard slots(g_slotLock);
        if (hook.m_installed)
            return;
        empty = g_hookList == nullptr;
    }
    // The loader hooks come first, GetProcAddress's first of all, so that the list
    // then reads: this hook, LoadLibraryA, LoadLibraryW, LoadLibraryExA,
    // LoadLibraryExW, GetProcAddress.
    if (empty) {
        for (int i = kLoaderHookCount - 1; i >= 0; --i) {
            CImportHook &loader = LoaderHook(i);
            if (&loader != &hook && !loader.m_installed)
                InstallOne(loader, kLoaderHookModule, LoaderHookFunction(i), LoaderHookReplacement(i), true, nullptr);
        }
    }
    InstallOne(hook, moduleName, functionName, replacement, skipOwnModule, realOut);
}

void CHookList::InstallOne(CImportHook &hook, const char *moduleName, const char *functionName, void *replacement,
                           bool skipOwnModule, void **realOut)
{
    if (g_maxApplicationAddress == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        g_maxApplicationAddress = reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress);
    }

    // Everything a loader hook on another thread reads is found before the hook is
    // linked, so that a module loaded meanwhile is patched with the right values.
    HMODULE module = moduleName != nullptr ? GetModuleHandleA(moduleName) : nullptr;
    void *real = module != nullptr && functionName != nullptr
                     ? reinterpret_cast<void *>(FindRealAddress(module, functionName))
                     : nullptr;
    if (real != nullptr)
        real = FollowLivePushStub(real, g_maxApplicationAddress);
    void *system = nullptr;
    if (real != nullptr && EqualsIgnoringCase(moduleName, "kernel32.dll")) {
        HMODULE kernelBase = GetModuleHandleA("kernelbase.dll");
        if (kernelBase != nullptr && kernelBase != module) {
            void *address = reinterpret_cast<void *>(FindRealAddress(kernelBase, functionName));
            if (address != real)
                system = address;
        }
    }
    if (realOut != nullptr)
        *realOut = real;

    {
        CSlimLockGuard slots(g_slotLock);
        hook.m_moduleName = moduleName;
        hook.m_functionName = functionName;
        hook.m_realAddress = real;
        hook.m_replacement = replacement;
        hook.m_skipOwnModule = skipOwnModule ? TRUE : FALSE;
        hook.m_systemAddress = system;
        hook.m_realModule = ModuleContaining(real);
        hook.m_systemModule = ModuleContaining(system);
        hook.m_kernel32 = hook.m_skipKernelModules ? GetModuleHandleA("kernel32.dll") : nullptr;
        hook.m_kernelBase = hook.m_skipKernelModules ? GetModuleHandleA("kernelbase.dll") : nullptr;
        hook.m_next = g_hookList;
        g_hookList = &hook;
        hook.m_installed = TRUE;
    }
    if (real != nullptr && replacement != nullptr)
        PatchAllModules(hook, CSlotRewrite{real, replacement, system, nullptr});
}

void CHookList::Uninstall(CImportHook &hook)
{
    {
        // Unlinked before the slots are restored: a module loaded from now on is
        // no longer patched with this hook, and every one patched before is
        // covered by the walk below.
        CSlimLockGuard slots(g_slotLock);
        if (!hook.m_installed)
            return;
        CImportHook **link = &g_hookList;
        while (*link != nullptr && *link != &hook)
            link = &(*link)->m_next;
        if (*link == &hook)
            *link = hook.m_next;
        hook.m_next = nullptr;
        hook.m_installed = FALSE;
    }
    if (hook.m_realAddress != nullptr && hook.m_replacement != nullptr)
        PatchAllModules(hook, CSlotRewrite{hook.m_replacement, hook.m_realAddress, nullptr, hook.m_systemAddress});
}

void CHookList::PatchAllModules(const CImportHook &hook, const CSlotRewrite &rewrite)
{
    const HMODULE own = EngineModule();
    HANDLE snapshot = INVALID_HANDLE_VALUE;
    // A snapshot taken while the loader changes its list fails with
    // ERROR_BAD_LENGTH and is to be tried again.
    for (int attempt = 0; attempt < kSnapshotAttempts && snapshot == INVALID_HANDLE_VALUE; ++attempt) {
        snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
        if (snapshot == INVALID_HANDLE_VALUE && GetLastError() != ERROR_BAD_LENGTH)
            break;
    }
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    MODULEENTRY32 entry;
    memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry)) {
        HMODULE base = reinterpret_cast<HMODULE>(entry.modBaseAddr);
        if (base == nullptr || IsExcluded(hook, base, own))
            continue;
        // The module may have been unloaded since the snapshot: patch it only if
        // it is still loaded at that base, and keep it loaded meanwhile.
        HMODULE pinned = nullptr;
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(base), &pinned))
            continue;
        if (pinned == base) {
            CSlimLockGuard slots(g_slotLock);
            PatchModuleLocked(hook.m_moduleName, rewrite, pinned, g_maxApplicationAddress);
        }
        FreeLibrary(pinned);
    }
    CloseHandle(snapshot);
}

void CHookList::RepatchLocked(HMODULE target, HMODULE own)
{
    for (const CImportHook *hook = g_hookList; hook != nullptr; hook = hook->m_next) {
        if (!hook->m_installed || hook->m_realAddress == nullptr || hook->m_replacement == nullptr ||
            IsExcluded(*hook, target, own))
            continue;
        PatchModuleLocked(hook->m_moduleName,
                          CSlotRewrite{hook->m_realAddress, hook->m_replacement, hook->m_systemAddress, nullptr},
                          target, g_maxApplicationAddress);
    }
}

void *CHookList::ReplacementLocked(void *address)
{
    for (const CImportHook *hook = g_hookList; hook != nullptr; hook = hook->m_next) {
        if (hook->m_installed && hook->m_replacement != nullptr &&
            (hook->m_realAddress == address || (hook->m_systemAddress != nullptr && hook->m_systemAddress == address)))
            return hook->m_replacement;
    }
    return address;
}

CImportHook::~CImportHook()
{
    // Read without the slot lock: at unload no other thread installs, and a
    // thread ended during process exit may have left that lock taken.
    if (!*static_cast<volatile BOOL *>(&m_installed))
        return;
    if (!g_installLock.TryEnterFor(kDestructorLockWaitMs))
        return;
    CHookList::Uninstall(*this);
    g_installLock.Leave();
}

bool CImportHook::Install(const char *moduleName, const char *functionName, void *replacement, bool skipOwnModule,
                          void **realOut)
{
    CSlimLockGuard install(g_installLock);
    CHookList::Install(*this, moduleName, functionName, replacement, skipOwnModule, realOut);
    return GetRealAddress() != nullptr;
}

void CImportHook::Uninstall()
{
    CSlimLockGuard install(g_installLock);
    CHookList::Uninstall(*this);
}

void *CImportHook::GetRealAddress() const
{
    CSlimLockGuard slots(g_slotLock);
    return m_realAddress;
}

bool CImportHook::IsInstalled() const
{
    CSlimLockGuard slots(g_slotLock);
    return m_installed != FALSE;
}

const CImportHook *CImportHook::Next() const
{
    CSlimLockGuard slots(g_slotLock);
    return m_next;
}

const CImportHook *FirstInstalledHook()
{
    CSlimLockGuard slots(g_slotLock);
    return g_hookList;
}

void PatchModule(const char *moduleName, const CSlotRewrite &rewrite, HMODULE target)
{
    CSlimLockGuard slots(g_slotLock);
    PatchModuleLocked(moduleName, rewrite, target, g_maxApplicationAddress);
}

void RepatchLoadedModule(HMODULE target, DWORD loadFlags)
{
    const DWORD dataLoads =
        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
    if (target == nullptr || (loadFlags & dataLoads) != 0 || (reinterpret_cast<uintptr_t>(target) & 3) != 0)
        return;
    const HMODULE own = EngineModule();
    CSlimLockGuard slots(g_slotLock);
    CHookList::RepatchLocked(target, own);
}

FARPROC FindRealAddress(HMODULE module, LPCSTR name)
{
    FARPROC(WINAPI * real)(HMODULE, LPCSTR) = nullptr;
    {
        CSlimLockGuard slots(g_slotLock);
        const CImportHook &hook = LoaderHook(kHookGetProcAddress);
        if (CHookList::IsInstalledLocked(hook))
            real = reinterpret_cast<decltype(real)>(CHookList::RealLocked(hook));
    }
    return real != nullptr ? real(module, name) : GetProcAddress(module, name);
}

void *ReplacementForAddress(void *address)
{
    CSlimLockGuard slots(g_slotLock);
    return CHookList::ReplacementLocked(address);
}

}  // namespace quillon

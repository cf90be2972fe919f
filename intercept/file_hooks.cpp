/*
 * Routes hooked KERNEL32 file calls to a CFileAccessMgr, and installs and removes the hooks that
 * bring them here. A patched import slot leads to a replacement, which hands its arguments to
 * Dispatch with the matching manager operation, a failure value and a starting pass flag. The
 * operation's flag then decides whether its own result is returned or the real function runs with
 * the same arguments. One RealIndex value selects a function's hook object, export name and slot
 * in the manager's table, so all three must keep the same order.
 */
#include "intercept/file_hooks.h"

#include "diag/global_log.h"
#include "host/process.h"
#include "intercept/import_hook.h"
#include "vfs/file_access_mgr.h"

namespace quillon {

namespace {

// The hook engine keeps this pointer for as long as a hook lives, hence static storage. It also
// compares the name with "kernel32.dll", ignoring case, to decide whether to look up the
// KERNELBASE address too.
const char kKernel32[] = "KERNEL32.dll";

// One hook object per replaced function, by real-function index.
CImportHook &Hook(RealIndex index)
{
    return FileHookObjects()[index];
}

// Installs one hook; the engine stores the real function in the manager's
// table before any slot points at the replacement.
void InstallOne(CFileAccessMgr &manager, RealIndex index, void *replacement)
{
    Hook(index).Install(kKernel32, kRealFunctionNames[index], replacement, true, manager.RealSlot(index));
}

// Op is a manager member function that takes the same arguments followed by a bool pointer. If CH
// starts with pass true and the operation leaves it so, the real CloseHandle runs and the
// operation's result is dropped; if RF starts with false and it stays false, the operation's
// result is the answer.
template <typename Pfn, typename Result, typename Op, typename... Args>
Result Dispatch(RealIndex index, bool initialPass, Result failure, Op op, Args... args)
{
    // Read once, so that the null test and the later uses see the same pointer.
    CFileAccessMgr *manager = g_manager;
    if (manager == nullptr) {
        // Calls can arrive with no manager, for instance through an address that GetProcAddress
        // handed out earlier, which Uninstall does not take back. There is no table to consult
        // then, so the export is looked up directly.
        Pfn real = reinterpret_cast<Pfn>(KernelFunction(index));
        return real != nullptr ? real(args...) : failure;
    }
    bool pass = initialPass;
    Result result = failure;
    try {
        result = (manager->*op)(args..., &pass);
    } catch (...) {
        // Out of memory inside an operation: fail the call, never guess.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        // An exception must not unwind into the foreign caller. The real function is not tried
        // here, even if the operation had already set pass.
        return failure;
    }
    // When pass is false nothing runs between the operation and the return, so a last error it set
    // reaches the caller. When pass is true but no real address is stored, the operation's result
    // is returned after all.
    if (pass) {
        Pfn real = reinterpret_cast<Pfn>(manager->Real(index));
        if (real != nullptr)
            return real(args...);
    }
    return result;
}

HANDLE WINAPI ReplacementCreateIoCompletionPort(HANDLE file, HANDLE port, ULONG_PTR key, DWORD threads)
{
    return Dispatch<PFN_CreateIoCompletionPort>(kRealCreateIoCompletionPort, true, HANDLE(nullptr),
                                                &CFileAccessMgr::CreateIoCompletionPort, file, port, key, threads);
}

BOOL WINAPI ReplacementGetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, PULONG_PTR key,
                                                 LPOVERLAPPED *overlapped, DWORD timeout)
{
    return Dispatch<PFN_GetQueuedCompletionStatus>(kRealGetQueuedCompletionStatus, true, BOOL(FALSE),
                                                   &CFileAccessMgr::GetQueuedCompletionStatus, port, bytes, key,
                                                   overlapped, timeout);
}

}  // namespace

// Works without a manager and without a lock: threads that race here look up the same export and
// store the same address. A failed lookup stays null and is tried again on the next call.
void *KernelFunction(RealIndex index)
{
    static void *volatile resolved[kRealFunctionCount];
    void *f = resolved[index];
    if (f == nullptr) {
        // This module is never patched, so this is the system's own answer.
        f = reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA(kKernel32), kRealFunctionNames[index]));
        resolved[index] = f;
    }
    return f;
}

// Hooks go live one at a time, so calls to CreateFileA can already reach CFA while CloseHandle
// still goes straight to the system. If the engine's list is empty, the first Install also brings
// in the loader hooks.
void InstallFileHooks(CFileAccessMgr &manager)
{
    WriteGlobalLog("GloableVer", "----InstallHookAll  step 1---");
    InstallOne(manager, kRealCreateFileA, reinterpret_cast<void *>(&CFA));
    WriteGlobalLog("GloableVer", "----InstallHookAll  step 2---");
    InstallOne(manager, kRealCreateFileW, reinterpret_cast<void *>(&CFW));
    WriteGlobalLog("GloableVer", "----InstallHookAll  step 3---");
    const struct { RealIndex index; void *replacement; } rest[] = {
        {kRealReadFile, reinterpret_cast<void *>(&RF)},
        {kRealReadFileEx, reinterpret_cast<void *>(&RFE)},
        {kRealSetFilePointer, reinterpret_cast<void *>(&SFP)},
        {kRealSetFilePointerEx, reinterpret_cast<void *>(&SFPE)},
        {kRealCloseHandle, reinterpret_cast<void *>(&CH)},
        {kRealOpenFile, reinterpret_cast<void *>(&OF)},
        {kRealGetFileSize, reinterpret_cast<void *>(&GFS)},
        {kRealWriteFile, reinterpret_cast<void *>(&WF)},
        {kRealWriteFileEx, reinterpret_cast<void *>(&WFE)},
        {kRealGetOverlappedResult, reinterpret_cast<void *>(&GOR)},
    };
    // The ten entries log steps 4 to 13, and the completion-port hooks go on with 14 and 15. The
    // longest text is 30 characters plus the terminator, which fits the 48-byte buffer; wsprintfA
    // does not check its size.
    int step = 4;
    for (const auto &hook : rest) {
        InstallOne(manager, hook.index, hook.replacement);
        char line[48];
        wsprintfA(line, "----InstallHookAll  step %d---", step++);
        WriteGlobalLog("GloableVer", "%s", line);
    }
}

void InstallCompletionPortHooks(CFileAccessMgr &manager)
{
    const struct { RealIndex index; void *replacement; const char *line; } ports[] = {
        {kRealCreateIoCompletionPort, reinterpret_cast<void *>(&ReplacementCreateIoCompletionPort),
         "----InstallHookAll  step 14---"},
        {kRealGetQueuedCompletionStatus, reinterpret_cast<void *>(&ReplacementGetQueuedCompletionStatus),
         "----InstallHookAll  step 15---"},
    };
    // Install returns early for an installed hook, without storing the real address. A manager
    // whose table entry is still null therefore gets it from the hook, or its pass-through calls
    // would find no real function.
    for (const auto &port : ports) {
        // Requested at every overlapped open; an installed hook is left as is.
        if (!Hook(port.index).IsInstalled())
            InstallOne(manager, port.index, port.replacement);
        else if (manager.Real(port.index) == nullptr)
            manager.SetReal(port.index, Hook(port.index).GetRealAddress());
        WriteGlobalLog("GloableVer", port.line);
    }
}

// Restores the import slots only; a thread may still be running a replacement when this returns.
void RemoveAllHooks()
{
    // Goes first so that GetProcAddress stops handing out replacements, which could not be taken
    // back, while the function hooks are being removed.
    UninstallLoaderHooks();
    const RealIndex order[] = {
        kRealCloseHandle,      kRealCreateFileA,  kRealCreateFileW,   kRealReadFile,
        kRealReadFileEx,       kRealSetFilePointer, kRealSetFilePointerEx, kRealOpenFile,
        kRealGetFileSize,      kRealWriteFile,    kRealWriteFileEx,   kRealGetOverlappedResult,
        kRealCreateIoCompletionPort, kRealGetQueuedCompletionStatus,
    };
    // Uninstalling a hook that is not installed does nothing, so the completion-port entries may
    // be listed even if they were never requested.
    for (RealIndex index : order)
        Hook(index).Uninstall();
}

}  // namespace quillon

using namespace quillon;

extern "C" {

// Patched slots jump straight here, so the signature and WINAPI convention must match the real
// CreateFileA exactly. Pass starts false: the real open happens only if the operation asks for it.
HANDLE WINAPI CFA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flags, HANDLE templateFile)
{
    return Dispatch<PFN_CreateFileA>(kRealCreateFileA, false, INVALID_HANDLE_VALUE, &CFileAccessMgr::CreateFileA,
                                     path, access, share, security, disposition, flags, templateFile);
}

HANDLE WINAPI CFW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flags, HANDLE templateFile)
{
    return Dispatch<PFN_CreateFileW>(kRealCreateFileW, false, INVALID_HANDLE_VALUE, &CFileAccessMgr::CreateFileW,
                                     path, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI RF(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped)
{
    return Dispatch<PFN_ReadFile>(kRealReadFile, false, BOOL(FALSE), &CFileAccessMgr::ReadFile, h, buffer, size,
                                  read, overlapped);
}

BOOL WINAPI RFE(HANDLE h, LPVOID buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE done)
{
    return Dispatch<PFN_ReadFileEx>(kRealReadFileEx, false, BOOL(FALSE), &CFileAccessMgr::ReadFileEx, h, buffer,
                                    size, overlapped, done);
}

BOOL WINAPI WF(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    return Dispatch<PFN_WriteFile>(kRealWriteFile, false, BOOL(FALSE), &CFileAccessMgr::WriteFile, h, buffer, size,
                                   written, overlapped);
}

BOOL WINAPI WFE(HANDLE h, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE done)
{
    return Dispatch<PFN_WriteFileEx>(kRealWriteFileEx, false, BOOL(FALSE), &CFileAccessMgr::WriteFileEx, h, buffer,
                                     size, overlapped, done);
}

DWORD WINAPI SFP(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method)
{
    return Dispatch<PFN_SetFilePointer>(kRealSetFilePointer, false, DWORD(0), &CFileAccessMgr::SetFilePointer, h,
                                        distance, distanceHigh, method);
}

BOOL WINAPI SFPE(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method)
{
    return Dispatch<PFN_SetFilePointerEx>(kRealSetFilePointerEx, false, BOOL(FALSE),
                                          &CFileAccessMgr::SetFilePointerEx, h, distance, newPosition, method);
}

// Pass starts true, so a handle is really closed unless the operation clears the flag.
BOOL WINAPI CH(HANDLE h)
{
    return Dispatch<PFN_CloseHandle>(kRealCloseHandle, true, BOOL(FALSE), &CFileAccessMgr::CloseHandle, h);
}

HFILE WINAPI OF(LPCSTR name, LPOFSTRUCT ofstruct, UINT style)
{
    return Dispatch<PFN_OpenFile>(kRealOpenFile, false, HFILE(HFILE_ERROR), &CFileAccessMgr::OpenFile, name,
                                  ofstruct, style);
}

DWORD WINAPI GFS(HANDLE h, LPDWORD sizeHigh)
{
    return Dispatch<PFN_GetFileSize>(kRealGetFileSize, true, DWORD(0), &CFileAccessMgr::GetFileSize, h, sizeHigh);
}

BOOL WINAPI GOR(HANDLE h, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait)
{
    return Dispatch<PFN_GetOverlappedResult>(kRealGetOverlappedResult, true, BOOL(FALSE),
                                             &CFileAccessMgr::GetOverlappedResult, h, overlapped, bytes, wait);
}

}  // extern "C"

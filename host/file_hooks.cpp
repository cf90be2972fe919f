#include "host/file_hooks.h"

#include "diag/global_log.h"
#include "host/process.h"
#include "host/start_stop.h"
#include "intercept/call_gate.h"
#include "intercept/import_hook.h"
#include "vfs/orphan_handles.h"
#include "vfs/file_access_mgr.h"

namespace quillon {

namespace {


// One hook object per replaced function, by real-function index.
CImportHook &Hook(RealIndex index)
{
    return FileHookObjects()[index];
}

// Installs one hook; the engine stores the real function in the manager's
// table before any slot points at the replacement.
void InstallOne(CFileAccessMgr &manager, RealIndex index, void *replacement)
{
    // A hook kept installed for orphaned handles since the last stop is taken
    // over as it is.
    if (Hook(index).IsInstalled())
        manager.SetReal(index, Hook(index).GetRealAddress());
    else
        Hook(index).Install(RealFunctionModule(index), kRealFunctionNames[index], replacement, true,
                            manager.RealSlot(index));
}

// A call the library does not serve always reaches the real function: the one
// the hook found (kept in the manager's table), or the system's own answer when
// there is no manager or its table is still filling or already cleared.
template <typename Pfn, typename Result, typename Op, typename... Args>
Result Dispatch(RealIndex index, bool initialPass, Result failure, Op op, Args... args)
{
    bool pass = true;
    Result result = failure;
    void *real = nullptr;
    {
        CGateEntry inside;  // the manager is not deleted while we are in here
        CFileAccessMgr *manager = g_manager;
        if (manager != nullptr) {
            pass = initialPass;
            try {
                result = (manager->*op)(args..., &pass);
            } catch (...) {
                // Out of memory inside an operation: fail the call, never guess.
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return failure;
            }
            if (pass)
                real = manager->Real(index);
        }
    }
    if (!pass)
        return result;
    if (real == nullptr)
        real = KernelFunction(index);
    return real != nullptr ? reinterpret_cast<Pfn>(real)(args...) : failure;
}

// Whether h is an orphan of the last stop. A value that was one and names
// something else by now is forgotten; the last one forgotten lets the hooks go.
bool IsOrphan(HANDLE h)
{
    switch (OrphanHandles().Check(h)) {
    case COrphanHandles::Match::kOrphan:
        return true;
    case COrphanHandles::Match::kStale:
        OrphanClosed();
        return false;
    default:
        return false;
    }
}

// A value the system has just handed out names no orphan: that one was closed
// by a path the hooks did not see.
HANDLE Fresh(HANDLE h)
{
    if (h != INVALID_HANDLE_VALUE && OrphanHandles().Remove(h)) {
        const DWORD error = GetLastError();
        OrphanClosed();
        SetLastError(error);
    }
    return h;
}

HFILE Fresh(HFILE h)
{
    if (h != HFILE_ERROR)
        Fresh(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(h)));
    return h;
}

// The media behind a handle that was virtual when the library stopped is not
// there any more: its reads and writes fail until it is closed.
bool RefusedAsOrphan(HANDLE h, LPDWORD count)
{
    if (!IsOrphan(h))
        return false;
    if (count != nullptr)
        *count = 0;
    SetLastError(ERROR_OPERATION_ABORTED);
    return true;
}

HANDLE WINAPI ReplacementCreateIoCompletionPort(HANDLE file, HANDLE port, ULONG_PTR key, DWORD threads)
{
    return Dispatch<PFN_CreateIoCompletionPort>(kRealCreateIoCompletionPort, true, HANDLE(nullptr),
                                                &CFileAccessMgr::CreateIoCompletionPort, file, port, key, threads);
}

BOOL WINAPI ReplacementGetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, PULONG_PTR key,
                                                 LPOVERLAPPED *overlapped, DWORD timeout)
{
    // The wait itself may last for ever: it runs outside the gate, and only
    // what it returns is handed to the manager.
    void *real = nullptr;
    {
        CGateEntry inside;
        if (CFileAccessMgr *manager = g_manager)
            real = manager->Real(kRealGetQueuedCompletionStatus);
    }
    if (real == nullptr)
        real = KernelFunction(kRealGetQueuedCompletionStatus);
    if (real == nullptr)
        return FALSE;
    BOOL result = reinterpret_cast<PFN_GetQueuedCompletionStatus>(real)(port, bytes, key, overlapped, timeout);
    CGateEntry inside;
    if (CFileAccessMgr *manager = g_manager) {
        try {
            result = manager->TranslateCompletion(port, bytes, key, overlapped, result);
        } catch (...) {
        }
    }
    return result;
}

BOOL WINAPI ReplacementGetFileSizeEx(HANDLE h, PLARGE_INTEGER size)
{
    if (RefusedAsOrphan(h, nullptr))
        return FALSE;
    return Dispatch<PFN_GetFileSizeEx>(kRealGetFileSizeEx, true, BOOL(FALSE), &CFileAccessMgr::GetFileSizeEx, h,
                                       size);
}

BOOL WINAPI ReplacementGetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION out)
{
    if (RefusedAsOrphan(h, nullptr))
        return FALSE;
    return Dispatch<PFN_GetFileInformationByHandle>(kRealGetFileInformationByHandle, true, BOOL(FALSE),
                                                    &CFileAccessMgr::GetFileInformationByHandle, h, out);
}

BOOL WINAPI ReplacementGetFileInformationByHandleEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID out,
                                                    DWORD size)
{
    if (RefusedAsOrphan(h, nullptr))
        return FALSE;
    return Dispatch<PFN_GetFileInformationByHandleEx>(kRealGetFileInformationByHandleEx, true, BOOL(FALSE),
                                                      &CFileAccessMgr::GetFileInformationByHandleEx, h, infoClass,
                                                      out, size);
}

HANDLE WINAPI ReplacementCreateFileMappingA(HANDLE h, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                            DWORD sizeHigh, DWORD sizeLow, LPCSTR name)
{
    if (RefusedAsOrphan(h, nullptr))
        return nullptr;
    return Dispatch<PFN_CreateFileMappingA>(kRealCreateFileMappingA, true, HANDLE(nullptr),
                                            &CFileAccessMgr::CreateFileMappingA, h, security, protect, sizeHigh,
                                            sizeLow, name);
}

HANDLE WINAPI ReplacementCreateFileMappingW(HANDLE h, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                            DWORD sizeHigh, DWORD sizeLow, LPCWSTR name)
{
    if (RefusedAsOrphan(h, nullptr))
        return nullptr;
    return Dispatch<PFN_CreateFileMappingW>(kRealCreateFileMappingW, true, HANDLE(nullptr),
                                            &CFileAccessMgr::CreateFileMappingW, h, security, protect, sizeHigh,
                                            sizeLow, name);
}

BOOL WINAPI ReplacementReadFileScatter(HANDLE h, FILE_SEGMENT_ELEMENT *segments, DWORD n, LPDWORD reserved,
                                       LPOVERLAPPED overlapped)
{
    if (RefusedAsOrphan(h, nullptr))
        return FALSE;
    return Dispatch<PFN_ReadFileScatter>(kRealReadFileScatter, true, BOOL(FALSE), &CFileAccessMgr::ReadFileScatter,
                                         h, segments, n, reserved, overlapped);
}

LONG WINAPI ReplacementNtQueryInformationFile(HANDLE h, PIO_STATUS_BLOCK status, PVOID out, ULONG size,
                                              ULONG infoClass)
{
    if (IsOrphan(h))
        return static_cast<LONG>(0xC0000120);  // STATUS_CANCELLED
    return Dispatch<PFN_NtQueryInformationFile>(kRealNtQueryInformationFile, true,
                                                static_cast<LONG>(0xC0000008),  // STATUS_INVALID_HANDLE
                                                &CFileAccessMgr::NtQueryInformationFile, h, status, out, size,
                                                infoClass);
}

}  // namespace

void *KernelFunction(RealIndex index)
{
    static void *volatile resolved[kRealFunctionCount];
    void *f = resolved[index];
    if (f == nullptr) {
        // This module is never patched, so this is the system's own answer.
        f = reinterpret_cast<void *>(
            GetProcAddress(GetModuleHandleA(RealFunctionModule(index)), kRealFunctionNames[index]));
        resolved[index] = f;
    }
    return f;
}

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
    int step = 4;
    for (const auto &hook : rest) {
        InstallOne(manager, hook.index, hook.replacement);
        char line[48];
        wsprintfA(line, "----InstallHookAll  step %d---", step++);
        WriteGlobalLog("GloableVer", "%s", line);
    }
    // Size and information of virtual files, and the read paths refused for
    // them; the C runtimes size a file through ntdll directly.
    const struct { RealIndex index; void *replacement; } sizing[] = {
        {kRealGetFileSizeEx, reinterpret_cast<void *>(&ReplacementGetFileSizeEx)},
        {kRealGetFileInformationByHandle, reinterpret_cast<void *>(&ReplacementGetFileInformationByHandle)},
        {kRealGetFileInformationByHandleEx, reinterpret_cast<void *>(&ReplacementGetFileInformationByHandleEx)},
        {kRealCreateFileMappingA, reinterpret_cast<void *>(&ReplacementCreateFileMappingA)},
        {kRealCreateFileMappingW, reinterpret_cast<void *>(&ReplacementCreateFileMappingW)},
        {kRealReadFileScatter, reinterpret_cast<void *>(&ReplacementReadFileScatter)},
        {kRealNtQueryInformationFile, reinterpret_cast<void *>(&ReplacementNtQueryInformationFile)},
    };
    for (const auto &hook : sizing)
        InstallOne(manager, hook.index, hook.replacement);
}

void InstallCompletionPortHooks(CFileAccessMgr &manager)
{
    const struct { RealIndex index; void *replacement; const char *line; } ports[] = {
        {kRealCreateIoCompletionPort, reinterpret_cast<void *>(&ReplacementCreateIoCompletionPort),
         "----InstallHookAll  step 14---"},
        {kRealGetQueuedCompletionStatus, reinterpret_cast<void *>(&ReplacementGetQueuedCompletionStatus),
         "----InstallHookAll  step 15---"},
    };
    for (const auto &port : ports) {
        // Requested at every overlapped open; an installed hook is left as is.
        if (manager.Real(port.index) == nullptr || !Hook(port.index).IsInstalled())
            InstallOne(manager, port.index, port.replacement);
        WriteGlobalLog("GloableVer", port.line);
    }
}

namespace {
class CFileHookControl final : public IHookControl {
public:
    void InstallFileHooks(CFileAccessMgr &manager) override { quillon::InstallFileHooks(manager); }
    void InstallCompletionPortHooks(CFileAccessMgr &manager) override
    {
        quillon::InstallCompletionPortHooks(manager);
    }
    void RemoveAllHooks() override { quillon::RemoveAllHooks(); }
};
CFileHookControl g_fileHookControl;
}  // namespace

IHookControl &FileHookControl() { return g_fileHookControl; }

void RemoveAllHooks()
{
    UninstallLoaderHooks();
    const RealIndex order[] = {
        kRealCloseHandle,      kRealCreateFileA,  kRealCreateFileW,   kRealReadFile,
        kRealReadFileEx,       kRealSetFilePointer, kRealSetFilePointerEx, kRealOpenFile,
        kRealGetFileSize,      kRealWriteFile,    kRealWriteFileEx,   kRealGetOverlappedResult,
        kRealCreateIoCompletionPort, kRealGetQueuedCompletionStatus,
        kRealGetFileSizeEx,    kRealGetFileInformationByHandle, kRealGetFileInformationByHandleEx,
        kRealCreateFileMappingA, kRealCreateFileMappingW, kRealReadFileScatter,
        kRealNtQueryInformationFile,
    };
    for (RealIndex index : order)
        Hook(index).Uninstall();
}

}  // namespace quillon

using namespace quillon;

extern "C" {

HANDLE WINAPI CFA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flags, HANDLE templateFile)
{
    return Fresh(Dispatch<PFN_CreateFileA>(kRealCreateFileA, false, INVALID_HANDLE_VALUE,
                                           &CFileAccessMgr::CreateFileA, path, access, share, security,
                                           disposition, flags, templateFile));
}

HANDLE WINAPI CFW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flags, HANDLE templateFile)
{
    return Fresh(Dispatch<PFN_CreateFileW>(kRealCreateFileW, false, INVALID_HANDLE_VALUE,
                                           &CFileAccessMgr::CreateFileW, path, access, share, security,
                                           disposition, flags, templateFile));
}

BOOL WINAPI RF(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (RefusedAsOrphan(h, read))
        return FALSE;
    return Dispatch<PFN_ReadFile>(kRealReadFile, false, BOOL(FALSE), &CFileAccessMgr::ReadFile, h, buffer, size,
                                  read, overlapped);
}

BOOL WINAPI RFE(HANDLE h, LPVOID buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE done)
{
    if (RefusedAsOrphan(h, nullptr))
        return FALSE;
    return Dispatch<PFN_ReadFileEx>(kRealReadFileEx, false, BOOL(FALSE), &CFileAccessMgr::ReadFileEx, h, buffer,
                                    size, overlapped, done);
}

BOOL WINAPI WF(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (RefusedAsOrphan(h, written))
        return FALSE;
    return Dispatch<PFN_WriteFile>(kRealWriteFile, false, BOOL(FALSE), &CFileAccessMgr::WriteFile, h, buffer, size,
                                   written, overlapped);
}

BOOL WINAPI WFE(HANDLE h, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE done)
{
    if (RefusedAsOrphan(h, nullptr))
        return FALSE;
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

BOOL WINAPI CH(HANDLE h)
{
    if (OrphanHandles().Remove(h)) {
        BOOL closed = reinterpret_cast<PFN_CloseHandle>(KernelFunction(kRealCloseHandle))(h);
        const DWORD error = GetLastError();
        OrphanClosed();  // the last one lets the hooks go
        SetLastError(error);
        return closed;
    }
    return Dispatch<PFN_CloseHandle>(kRealCloseHandle, true, BOOL(FALSE), &CFileAccessMgr::CloseHandle, h);
}

HFILE WINAPI OF(LPCSTR name, LPOFSTRUCT ofstruct, UINT style)
{
    return Fresh(Dispatch<PFN_OpenFile>(kRealOpenFile, false, HFILE(HFILE_ERROR), &CFileAccessMgr::OpenFile,
                                        name, ofstruct, style));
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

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
void InstallOne(CFileAccessMgr &manager, RealIndex index, const char *module, const char *name, void *replacement)
{
    // A hook kept installed for orphaned handles since the last stop is taken
    // over as it is.
    if (Hook(index).IsInstalled())
        manager.SetReal(index, Hook(index).GetRealAddress());
    else
        Hook(index).Install(module, name, replacement, true, manager.RealSlot(index));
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

// The hooked functions, one row each, in the order they are installed (the
// completion-port pair is installed later, at the first overlapped open):
//   name (RealIndex kReal<name>, PFN_<name>), the manager's operation (ByName:
//   CFileAccessMgr::<name>; None: the replacement calls the manager itself), module,
//   initial pass-through flag (true: a call the manager leaves alone reaches the
//   real function), failure value, replacement, group, log step after install
//   (0: none), removed before the others.
#define QUILLON_HOOKED_FUNCTIONS(X)                                                                                    \
    X(CreateFileA, ByName, kKernel32, false, INVALID_HANDLE_VALUE, &CFA, kFileHooks, 2, false)                         \
    X(CreateFileW, ByName, kKernel32, false, INVALID_HANDLE_VALUE, &CFW, kFileHooks, 3, false)                         \
    X(ReadFile, ByName, kKernel32, false, BOOL(FALSE), &RF, kFileHooks, 4, false)                                      \
    X(ReadFileEx, ByName, kKernel32, false, BOOL(FALSE), &RFE, kFileHooks, 5, false)                                   \
    X(SetFilePointer, ByName, kKernel32, false, DWORD(0), &SFP, kFileHooks, 6, false)                                  \
    X(SetFilePointerEx, ByName, kKernel32, false, BOOL(FALSE), &SFPE, kFileHooks, 7, false)                            \
    X(CloseHandle, ByName, kKernel32, true, BOOL(FALSE), &CH, kFileHooks, 8, true)                                     \
    X(OpenFile, ByName, kKernel32, false, HFILE(HFILE_ERROR), &OF, kFileHooks, 9, false)                               \
    X(GetFileSize, ByName, kKernel32, true, DWORD(0), &GFS, kFileHooks, 10, false)                                     \
    X(WriteFile, ByName, kKernel32, false, BOOL(FALSE), &WF, kFileHooks, 11, false)                                    \
    X(WriteFileEx, ByName, kKernel32, false, BOOL(FALSE), &WFE, kFileHooks, 12, false)                                 \
    X(GetOverlappedResult, ByName, kKernel32, true, BOOL(FALSE), &GOR, kFileHooks, 13, false)                          \
    X(CreateIoCompletionPort, ByName, kKernel32, true, HANDLE(nullptr), &Forward<kRealCreateIoCompletionPort>::Call,   \
      kCompletionPortHooks, 14, false)                                                                                 \
    X(GetQueuedCompletionStatus, None, kKernel32, true, BOOL(FALSE), &ReplacementGetQueuedCompletionStatus,            \
      kCompletionPortHooks, 15, false)                                                                                 \
    X(GetFileSizeEx, ByName, kKernel32, true, BOOL(FALSE), &Forward<kRealGetFileSizeEx>::RefusingOrphans, kFileHooks,  \
      0, false)                                                                                                        \
    X(GetFileInformationByHandle, ByName, kKernel32, true, BOOL(FALSE),                                                \
      &Forward<kRealGetFileInformationByHandle>::RefusingOrphans, kFileHooks, 0, false)                                \
    X(GetFileInformationByHandleEx, ByName, kKernel32, true, BOOL(FALSE),                                              \
      &Forward<kRealGetFileInformationByHandleEx>::RefusingOrphans, kFileHooks, 0, false)                              \
    X(CreateFileMappingA, ByName, kKernel32, true, HANDLE(nullptr),                                                    \
      &Forward<kRealCreateFileMappingA>::RefusingOrphans, kFileHooks, 0, false)                                        \
    X(CreateFileMappingW, ByName, kKernel32, true, HANDLE(nullptr),                                                    \
      &Forward<kRealCreateFileMappingW>::RefusingOrphans, kFileHooks, 0, false)                                        \
    X(ReadFileScatter, ByName, kKernel32, true, BOOL(FALSE), &Forward<kRealReadFileScatter>::RefusingOrphans,          \
      kFileHooks, 0, false)                                                                                            \
    X(NtQueryInformationFile, ByName, kNtdll, true, static_cast<LONG>(0xC0000008) /* STATUS_INVALID_HANDLE */,         \
      &ReplacementNtQueryInformationFile, kFileHooks, 0, false)

const char kKernel32[] = "KERNEL32.dll";
const char kNtdll[] = "ntdll.dll";
enum HookGroup { kFileHooks, kCompletionPortHooks };

// What a replacement needs of its row at compile time.
template <RealIndex index> struct Row;
#define QUILLON_OPERATION_ByName(name) static constexpr auto kOperation = &CFileAccessMgr::name;
#define QUILLON_OPERATION_None(name)
#define QUILLON_ROW_TRAITS(name, operation, module, initialPass, failure, replacement, group, step, removedFirst)      \
    template <> struct Row<kReal##name> {                                                                              \
        using Pfn = PFN_##name;                                                                                        \
        static constexpr bool kInitialPass = initialPass;                                                              \
        static auto Failure() { return failure; }                                                                      \
        QUILLON_OPERATION_##operation(name)                                                                            \
    };
QUILLON_HOOKED_FUNCTIONS(QUILLON_ROW_TRAITS)
#undef QUILLON_ROW_TRAITS

template <typename First, typename... Rest> First FirstOf(First first, Rest...)
{
    return first;
}

// The replacement bodies that follow from a row alone.
template <RealIndex index, typename Pfn = typename Row<index>::Pfn> struct Forward;
template <RealIndex index, typename Result, typename... Args> struct Forward<index, Result(WINAPI *)(Args...)> {
    // The manager's operation of the same name, else the real function.
    static Result WINAPI Call(Args... args)
    {
        return Dispatch<typename Row<index>::Pfn>(index, Row<index>::kInitialPass, Result(Row<index>::Failure()),
                                                  Row<index>::kOperation, args...);
    }
    // The same, but a call on an orphan (the first argument) fails at once.
    static Result WINAPI RefusingOrphans(Args... args)
    {
        if (RefusedAsOrphan(FirstOf(args...), nullptr))
            return Result(Row<index>::Failure());
        return Call(args...);
    }
};

BOOL WINAPI ReplacementGetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED *overlapped,
                                                 DWORD timeout)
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

LONG WINAPI ReplacementNtQueryInformationFile(HANDLE h, PIO_STATUS_BLOCK status, PVOID out, ULONG size, ULONG infoClass)
{
    if (IsOrphan(h))
        return static_cast<LONG>(0xC0000120);  // STATUS_CANCELLED
    return Forward<kRealNtQueryInformationFile>::Call(h, status, out, size, infoClass);
}

struct HookRow {
    RealIndex index;
    const char *name;
    const char *module;
    void *replacement;
    HookGroup group;
    int logStep;
    bool removedFirst;
};

// Defined once the exported replacements are.
extern const HookRow kHookRows[];
extern const size_t kHookRowCount;

const HookRow &RowOf(RealIndex index)
{
    for (size_t i = 0; i + 1 < kHookRowCount; ++i) {
        if (kHookRows[i].index == index)
            return kHookRows[i];
    }
    return kHookRows[kHookRowCount - 1];
}

void LogStep(int step)
{
    if (step == 0)
        return;
    char line[48];
    wsprintfA(line, "----InstallHookAll  step %d---", step);
    WriteGlobalLog("GloableVer", "%s", line);
}

}  // namespace

void *KernelFunction(RealIndex index)
{
    static void *volatile resolved[kRealFunctionCount];
    void *f = resolved[index];
    if (f == nullptr) {
        // This module is never patched, so this is the system's own answer.
        const HookRow &row = RowOf(index);
        f = reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA(row.module), row.name));
        resolved[index] = f;
    }
    return f;
}

void InstallFileHooks(CFileAccessMgr &manager)
{
    WriteGlobalLog("GloableVer", "----InstallHookAll  step 1---");
    for (size_t i = 0; i < kHookRowCount; ++i) {
        const HookRow &row = kHookRows[i];
        if (row.group == kFileHooks) {
            InstallOne(manager, row.index, row.module, row.name, row.replacement);
            LogStep(row.logStep);
        }
    }
}

void InstallCompletionPortHooks(CFileAccessMgr &manager)
{
    for (size_t i = 0; i < kHookRowCount; ++i) {
        const HookRow &row = kHookRows[i];
        if (row.group != kCompletionPortHooks)
            continue;
        // Requested at every overlapped open; an installed hook is left as is.
        if (manager.Real(row.index) == nullptr || !Hook(row.index).IsInstalled())
            InstallOne(manager, row.index, row.module, row.name, row.replacement);
        LogStep(row.logStep);
    }
}

void RemoveAllHooks()
{
    UninstallLoaderHooks();
    for (bool first : {true, false}) {
        for (size_t i = 0; i < kHookRowCount; ++i) {
            if (kHookRows[i].removedFirst == first)
                Hook(kHookRows[i].index).Uninstall();
        }
    }
}

namespace {
class CFileHookControl final : public IHookControl {
public:
    void InstallFileHooks(CFileAccessMgr &manager) override { quillon::InstallFileHooks(manager); }
    void InstallCompletionPortHooks(CFileAccessMgr &manager) override { quillon::InstallCompletionPortHooks(manager); }
    void RemoveAllHooks() override { quillon::RemoveAllHooks(); }
};
CFileHookControl g_fileHookControl;
}  // namespace

IHookControl &FileHookControl()
{
    return g_fileHookControl;
}

}  // namespace quillon

using namespace quillon;

extern "C" {

HANDLE WINAPI CFA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flags, HANDLE templateFile)
{
    return Fresh(Forward<kRealCreateFileA>::Call(path, access, share, security, disposition, flags, templateFile));
}

HANDLE WINAPI CFW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flags, HANDLE templateFile)
{
    return Fresh(Forward<kRealCreateFileW>::Call(path, access, share, security, disposition, flags, templateFile));
}

BOOL WINAPI RF(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (RefusedAsOrphan(h, read))
        return FALSE;
    return Forward<kRealReadFile>::Call(h, buffer, size, read, overlapped);
}

BOOL WINAPI RFE(HANDLE h, LPVOID buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE done)
{
    return Forward<kRealReadFileEx>::RefusingOrphans(h, buffer, size, overlapped, done);
}

BOOL WINAPI WF(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (RefusedAsOrphan(h, written))
        return FALSE;
    return Forward<kRealWriteFile>::Call(h, buffer, size, written, overlapped);
}

BOOL WINAPI WFE(HANDLE h, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE done)
{
    return Forward<kRealWriteFileEx>::RefusingOrphans(h, buffer, size, overlapped, done);
}

DWORD WINAPI SFP(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method)
{
    return Forward<kRealSetFilePointer>::Call(h, distance, distanceHigh, method);
}

BOOL WINAPI SFPE(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method)
{
    return Forward<kRealSetFilePointerEx>::Call(h, distance, newPosition, method);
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
    return Forward<kRealCloseHandle>::Call(h);
}

HFILE WINAPI OF(LPCSTR name, LPOFSTRUCT ofstruct, UINT style)
{
    return Fresh(Forward<kRealOpenFile>::Call(name, ofstruct, style));
}

DWORD WINAPI GFS(HANDLE h, LPDWORD sizeHigh)
{
    return Forward<kRealGetFileSize>::Call(h, sizeHigh);
}

BOOL WINAPI GOR(HANDLE h, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait)
{
    return Forward<kRealGetOverlappedResult>::Call(h, overlapped, bytes, wait);
}

}  // extern "C"

namespace quillon {
namespace {

#define QUILLON_ROW(name, operation, module, initialPass, failure, replacement, group, step, removedFirst)             \
    {kReal##name, #name, module, reinterpret_cast<void *>(replacement), group, step, removedFirst},
const HookRow kHookRows[] = {QUILLON_HOOKED_FUNCTIONS(QUILLON_ROW)};
#undef QUILLON_ROW
const size_t kHookRowCount = sizeof kHookRows / sizeof kHookRows[0];
static_assert(sizeof kHookRows / sizeof kHookRows[0] == kRealFunctionCount, "one row per real function");

}  // namespace
}  // namespace quillon

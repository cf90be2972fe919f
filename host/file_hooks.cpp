#include "host/file_hooks.h"

#include "diag/global_log.h"
#include "host/process.h"
#include "host/start_stop.h"
#include "intercept/call_gate.h"
#include "intercept/import_hook.h"
#include "vfs/orphan_handles.h"
#include "vfs/file_access_mgr.h"
#include "vfs/virtual_handle_filter.h"

namespace quillon {

namespace {

// One hook object per replaced function, by real-function index.
CImportHook &Hook(RealIndex index)
{
    return FileHookObjects()[index];
}

// Installs one hook; the engine stores the real function in the process's
// table before any slot points at the replacement.
void InstallOne(RealIndex index, const char *module, const char *name, void *replacement)
{
    // A hook kept installed for orphaned handles since the last stop is taken
    // over as it is.
    if (Hook(index).IsInstalled()) {
        RealFunctions().Set(index, Hook(index).GetRealAddress());
        return;
    }
    // KERNELBASE's ReadFile(Scatter) and CreateFile reach these through its imports:
    // their own hooks have served or passed those calls already (and the
    // library's own real opens must reach the system), so they skip the
    // second hop.
    if (index == kRealNtReadFile || index == kRealNtCreateFile || index == kRealNtOpenFile ||
        index == kRealNtReadFileScatter)
        Hook(index).SkipKernelModules();
    if (!Hook(index).Install(module, name, replacement, true, RealFunctions().Slot(index)))
        WriteGlobalLog("GloableVer", " hook of %s!%s: the function was not found, its calls stay the system's", module,
                       name);
}

// The real function for a call on h when h can be no virtual file's and no
// orphan of a stop is held, else null: state of the process alone, read
// without the gate or a lock, so that such a call costs a few loads.
void *OrdinaryTarget(RealIndex index, HANDLE h)
{
    if (VirtualHandleFilter().MayBeVirtual(h) || !OrphanHandles().Empty())
        return nullptr;
    return RealFunctions().Get(index);
}

// A call the library does not serve always reaches the real function: the one
// the hook found, or the system's own answer.
template <typename Pfn, typename Result, typename Op, typename... Args>
Result Dispatch(RealIndex index, Result failure, Op op, Args... args)
{
    {
        CGateEntry inside;  // the manager is not deleted while we are in here
        CFileAccessMgr *manager = g_manager;
        if (manager != nullptr) {
            try {
                const Served<Result> served = (manager->*op)(args...);
                if (!served.passThrough)
                    return served.value;
            } catch (...) {
                // Out of memory inside an operation: fail the call, never guess.
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return failure;
            }
        }
    }
    void *real = KernelFunction(index);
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

// A value the system has just handed out names no orphan, and no virtual file
// but the one this open made: an earlier one under that value was closed by a
// path the hooks did not see.
HANDLE Fresh(HANDLE h)
{
    // Nearly every open of the process finds no orphan held and an empty bucket.
    const bool mayBeVirtual = VirtualHandleFilter().MayBeVirtual(h);
    if (h == INVALID_HANDLE_VALUE || h == nullptr || (!mayBeVirtual && OrphanHandles().Empty()))
        return h;
    const DWORD error = GetLastError();
    if (OrphanHandles().Remove(h))
        OrphanClosed();
    if (mayBeVirtual) {
        CGateEntry inside;
        if (CFileAccessMgr *manager = g_manager)
            manager->ForgetStaleRecord(h);
    }
    SetLastError(error);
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
// completion-port pair is installed later, at the first overlapped open, before
// it returns). The functions that hand out a handle the library serves - the
// opens, and FindFirstFile for its searches - come last: a program that makes
// calls while the hooks go in never holds such a handle while a function it
// passes the handle to is still the system's (that call would reach the
// placeholder's bytes and size, or close the handle behind the library's back
// and leave its record to a later handle of the same value). The order of the
// removals is free: hooks are removed only when no manager is left and no
// virtual handle is open, so every replacement then passes its calls on.
//   name (RealIndex kReal<name>, PFN_<name>), the manager's operation (ByName:
//   CFileAccessMgr::<name>; ByHandle: the same, for a function whose first
//   argument is a handle and whose operation passes every call on a handle that
//   is not virtual, so that such a call goes straight to the real function;
//   None: the replacement calls the manager itself; an operation says for each
//   call whether it served it or passes it to the real function, vfs/served.h),
//   module, failure value, replacement, group, log step after install (0:
//   none), removed before the others.
#define QUILLON_HOOKED_FUNCTIONS(X)                                                                                    \
    X(ReadFile, ByHandle, kKernel32, BOOL(FALSE), &RF, kFileHooks, 2, false)                                           \
    X(ReadFileEx, ByHandle, kKernel32, BOOL(FALSE), &RFE, kFileHooks, 3, false)                                        \
    X(SetFilePointer, ByHandle, kKernel32, DWORD(0), &SFP, kFileHooks, 4, false)                                       \
    X(SetFilePointerEx, ByHandle, kKernel32, BOOL(FALSE), &SFPE, kFileHooks, 5, false)                                 \
    X(CloseHandle, ByHandle, kKernel32, BOOL(FALSE), &CH, kFileHooks, 6, true)                                         \
    X(GetFileSize, ByHandle, kKernel32, DWORD(0), &GFS, kFileHooks, 7, false)                                          \
    X(WriteFile, ByHandle, kKernel32, BOOL(FALSE), &WF, kFileHooks, 8, false)                                          \
    X(WriteFileEx, ByHandle, kKernel32, BOOL(FALSE), &WFE, kFileHooks, 9, false)                                       \
    X(GetOverlappedResult, ByHandle, kKernel32, BOOL(FALSE), &GOR, kFileHooks, 10, false)                              \
    X(CreateIoCompletionPort, ByName, kKernel32, HANDLE(nullptr), &Forward<kRealCreateIoCompletionPort>::Call,         \
      kCompletionPortHooks, 14, false)                                                                                 \
    X(GetQueuedCompletionStatus, None, kKernel32, BOOL(FALSE), &ReplacementGetQueuedCompletionStatus,                  \
      kCompletionPortHooks, 15, false)                                                                                 \
    X(GetFileSizeEx, ByHandle, kKernel32, BOOL(FALSE), &Forward<kRealGetFileSizeEx>::RefusingOrphans, kFileHooks, 0,   \
      false)                                                                                                           \
    X(GetFileInformationByHandle, ByHandle, kKernel32, BOOL(FALSE),                                                    \
      &Forward<kRealGetFileInformationByHandle>::RefusingOrphans, kFileHooks, 0, false)                                \
    X(GetFileInformationByHandleEx, ByHandle, kKernel32, BOOL(FALSE),                                                  \
      &Forward<kRealGetFileInformationByHandleEx>::RefusingOrphans, kFileHooks, 0, false)                              \
    X(CreateFileMappingA, ByHandle, kKernel32, HANDLE(nullptr), &Forward<kRealCreateFileMappingA>::RefusingOrphans,    \
      kFileHooks, 0, false)                                                                                            \
    X(CreateFileMappingW, ByHandle, kKernel32, HANDLE(nullptr), &Forward<kRealCreateFileMappingW>::RefusingOrphans,    \
      kFileHooks, 0, false)                                                                                            \
    X(ReadFileScatter, ByHandle, kKernel32, BOOL(FALSE), &Forward<kRealReadFileScatter>::RefusingOrphans, kFileHooks,  \
      0, false)                                                                                                        \
    X(NtQueryInformationFile, ByHandle, kNtdll, static_cast<LONG>(0xC0000008) /* STATUS_INVALID_HANDLE */,             \
      &ReplacementNtQueryInformationFile, kFileHooks, 0, false)                                                        \
    X(NtReadFile, ByHandle, kNtdll, static_cast<LONG>(0xC0000008) /* STATUS_INVALID_HANDLE */, &ReplacementNtReadFile, \
      kFileHooks, 0, false)                                                                                            \
    X(CreateThreadpoolIo, ByHandle, kKernel32, PTP_IO(nullptr), &Forward<kRealCreateThreadpoolIo>::Call, kFileHooks,   \
      0, false)                                                                                                        \
    X(CloseThreadpoolIo, None, kKernel32, 0, &ReplacementCloseThreadpoolIo, kFileHooks, 0, false)                      \
    X(NtCreateFile, None, kNtdll, 0, &ReplacementNtCreateFile, kFileHooks, 0, false)                                   \
    X(NtOpenFile, None, kNtdll, 0, &ReplacementNtOpenFile, kFileHooks, 0, false)                                       \
    X(NtReadFileScatter, ByHandle, kNtdll, static_cast<LONG>(0xC00000BB) /* STATUS_NOT_SUPPORTED */,                   \
      &Forward<kRealNtReadFileScatter>::RefusingOrphans, kFileHooks, 0, false)                                         \
    X(GetFileAttributesExA, None, kKernel32, BOOL(FALSE), &GFAEA, kFileHooks, 0, false)                                \
    X(GetFileAttributesExW, None, kKernel32, BOOL(FALSE), &GFAEW, kFileHooks, 0, false)                                \
    X(FindNextFileA, None, kKernel32, BOOL(FALSE), &FNFA, kFileHooks, 0, false)                                        \
    X(FindNextFileW, None, kKernel32, BOOL(FALSE), &FNFW, kFileHooks, 0, false)                                        \
    X(FindClose, None, kKernel32, BOOL(FALSE), &FC, kFileHooks, 0, false)                                              \
    X(FindFirstFileA, None, kKernel32, INVALID_HANDLE_VALUE, &FFFA, kFileHooks, 0, false)                              \
    X(FindFirstFileW, None, kKernel32, INVALID_HANDLE_VALUE, &FFFW, kFileHooks, 0, false)                              \
    X(FindFirstFileExA, None, kKernel32, INVALID_HANDLE_VALUE, &FFFEA, kFileHooks, 0, false)                           \
    X(FindFirstFileExW, None, kKernel32, INVALID_HANDLE_VALUE, &FFFEW, kFileHooks, 0, false)                           \
    X(OpenFile, ByName, kKernel32, HFILE(HFILE_ERROR), &OF, kFileHooks, 11, false)                                     \
    X(CreateFile2, ByName, kKernel32, INVALID_HANDLE_VALUE, &CF2, kFileHooks, 0, false)                                \
    X(CreateFile2FromApp, ByName, kKernelBase, INVALID_HANDLE_VALUE, &CF2A, kFileHooksWhereExported, 0, false)         \
    X(CreateFileA, ByName, kKernel32, INVALID_HANDLE_VALUE, &CFA, kFileHooks, 12, false)                               \
    X(CreateFileW, ByName, kKernel32, INVALID_HANDLE_VALUE, &CFW, kFileHooks, 13, false)

const char kKernel32[] = "KERNEL32.dll";
const char kNtdll[] = "ntdll.dll";
const char kKernelBase[] = "kernelbase.dll";
// kFileHooksWhereExported: a file hook installed only where the system exports
// the function (newer systems only).
enum HookGroup { kFileHooks, kFileHooksWhereExported, kCompletionPortHooks };

// What a replacement needs of its row at compile time.
template <RealIndex index> struct Row;
#define QUILLON_OPERATION_ByName(name)                                                                                 \
    static constexpr auto kOperation = &CFileAccessMgr::name;                                                          \
    static constexpr bool kOrdinaryFirst = false;
#define QUILLON_OPERATION_ByHandle(name)                                                                               \
    static constexpr auto kOperation = &CFileAccessMgr::name;                                                          \
    static constexpr bool kOrdinaryFirst = true;
#define QUILLON_OPERATION_None(name)
#define QUILLON_ROW_TRAITS(name, operation, module, failure, replacement, group, step, removedFirst)                   \
    template <> struct Row<kReal##name> {                                                                              \
        using Pfn = PFN_##name;                                                                                        \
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
    using Pfn = typename Row<index>::Pfn;
    // The real function when the call's handle is ordinary (ByHandle rows), else null.
    static void *Ordinary(Args... args)
    {
        if constexpr (Row<index>::kOrdinaryFirst)
            return OrdinaryTarget(index, FirstOf(args...));
        else
            return nullptr;
    }
    // The manager's operation of the same name, else the real function.
    static Result Served(Args... args)
    {
        return Dispatch<Pfn>(index, Result(Row<index>::Failure()), Row<index>::kOperation, args...);
    }
    static Result WINAPI Call(Args... args)
    {
        if (void *real = Ordinary(args...))
            return reinterpret_cast<Pfn>(real)(args...);
        return Served(args...);
    }
    // The same, but a call on an orphan (the first argument) fails at once.
    static Result WINAPI RefusingOrphans(Args... args)
    {
        if (void *real = Ordinary(args...))
            return reinterpret_cast<Pfn>(real)(args...);
        if (RefusedAsOrphan(FirstOf(args...), nullptr))
            return Result(Row<index>::Failure());
        return Served(args...);
    }
};

BOOL WINAPI ReplacementGetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED *overlapped,
                                                 DWORD timeout)
{
    // The wait itself may last for ever: it runs outside the gate, and only
    // what it returns is handed to the manager.
    void *real = KernelFunction(kRealGetQueuedCompletionStatus);
    if (real == nullptr)
        return FALSE;
    BOOL result = reinterpret_cast<PFN_GetQueuedCompletionStatus>(real)(port, bytes, key, overlapped, timeout);
    CGateEntry inside;
    if (CFileAccessMgr *manager = g_manager) {
        try {
            result = manager->TranslateCompletion(port, bytes, key, overlapped, result);
        } catch (...) {
            // Out of memory inside the translation: fail the call, never guess.
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            result = FALSE;
        }
    }
    return result;
}

// A call on an ordinary handle goes straight to the real function, as ReadFile's does.
LONG WINAPI ReplacementNtReadFile(HANDLE h, HANDLE event, PIO_APC_ROUTINE apc, PVOID apcContext, PIO_STATUS_BLOCK io,
                                  PVOID buffer, ULONG n, PLARGE_INTEGER offset, PULONG key)
{
    using F = Forward<kRealNtReadFile>;
    if (void *real = F::Ordinary(h, event, apc, apcContext, io, buffer, n, offset, key))
        return reinterpret_cast<F::Pfn>(real)(h, event, apc, apcContext, io, buffer, n, offset, key);
    if (IsOrphan(h))
        return static_cast<LONG>(0xC0000120);  // STATUS_CANCELLED
    return F::Served(h, event, apc, apcContext, io, buffer, n, offset, key);
}

const LONG kStatusNotSupported = static_cast<LONG>(0xC00000BB);
const LONG kStatusNoMemory = static_cast<LONG>(0xC0000017);
const LONG kStatusFileCorrupt = static_cast<LONG>(0xC0000102);  // STATUS_FILE_CORRUPT_ERROR

// An ntdll open of a virtual file would read the placeholder's bytes through a
// handle the library does not know: refused with STATUS_NOT_SUPPORTED. One of
// a content whose block-info file is bad fails with STATUS_FILE_CORRUPT_ERROR,
// as CreateFile's does; one that cannot be told apart for want of memory with
// STATUS_NO_MEMORY. 0: the open goes to the real function.
LONG NtOpenRefusal(POBJECT_ATTRIBUTES attributes)
{
    const DWORD error = GetLastError();
    LONG refusal = 0;
    {
        CGateEntry inside;
        if (CFileAccessMgr *manager = g_manager) {
            try {
                const Result<bool> named = manager->NamesVirtualFile(attributes);
                if (!named.Ok())
                    refusal = named.Error() == ERROR_FILE_CORRUPT ? kStatusFileCorrupt : kStatusNoMemory;
                else
                    refusal = named.Value() ? kStatusNotSupported : 0;
            } catch (...) {
                refusal = kStatusNoMemory;
            }
        }
    }
    SetLastError(error);
    return refusal;
}

LONG WINAPI ReplacementNtCreateFile(PHANDLE h, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                                    PLARGE_INTEGER allocation, ULONG fileAttributes, ULONG share, ULONG disposition,
                                    ULONG options, PVOID ea, ULONG eaLength)
{
    if (const LONG refusal = NtOpenRefusal(attributes))
        return refusal;
    auto real = reinterpret_cast<PFN_NtCreateFile>(KernelFunction(kRealNtCreateFile));
    if (real == nullptr)
        return kStatusNotSupported;
    const LONG status =
        real(h, access, attributes, io, allocation, fileAttributes, share, disposition, options, ea, eaLength);
    if (status >= 0 && h != nullptr)
        Fresh(*h);
    return status;
}

LONG WINAPI ReplacementNtOpenFile(PHANDLE h, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                                  ULONG share, ULONG options)
{
    if (const LONG refusal = NtOpenRefusal(attributes))
        return refusal;
    auto real = reinterpret_cast<PFN_NtOpenFile>(KernelFunction(kRealNtOpenFile));
    if (real == nullptr)
        return kStatusNotSupported;
    const LONG status = real(h, access, attributes, io, share, options);
    if (status >= 0 && h != nullptr)
        Fresh(*h);
    return status;
}

VOID WINAPI ReplacementCloseThreadpoolIo(PTP_IO io)
{
    {
        CGateEntry inside;
        if (CFileAccessMgr *manager = g_manager) {
            bool served = false;
            try {
                served = !manager->CloseThreadpoolIo(io).passThrough;
            } catch (...) {
                served = false;  // nothing in it allocates; the real close lets the object go
            }
            if (served)
                return;
        }
    }
    if (void *real = KernelFunction(kRealCloseThreadpoolIo))
        reinterpret_cast<PFN_CloseThreadpoolIo>(real)(io);
}

// Runs f with the manager, when there is one, to amend what a real call
// returned; the caller's last error stays as the real call left it. False when
// f failed (for want of memory): what the real call returned may be left
// unamended, and the call fails with f's error rather than hand it out.
template <typename F> bool AmendWithManager(F f)
{
    DWORD error = GetLastError();
    bool amended = true;
    {
        CGateEntry inside;
        if (CFileAccessMgr *manager = g_manager) {
            Status status = Status::Done();
            try {
                status = f(*manager);
            } catch (...) {
                status = Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
            }
            if (!status.Ok()) {
                amended = false;
                error = status.Error();
            }
        }
    }
    SetLastError(error);
    return amended;
}

// A search whose first entry could not be amended is forgotten, closed and
// fails with the amend's error, which the caller's last error holds.
HANDLE FailedSearch(HANDLE search)
{
    const DWORD error = GetLastError();
    AmendWithManager([&](CFileAccessMgr &m) {
        m.EndSearch(search);
        return Status::Done();
    });
    if (auto close = reinterpret_cast<PFN_FindClose>(KernelFunction(kRealFindClose)))
        close(search);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// The real function of a row whose replacement calls it itself.
template <RealIndex index> typename Row<index>::Pfn RealOf()
{
    return reinterpret_cast<typename Row<index>::Pfn>(KernelFunction(index));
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

bool Exported(const HookRow &row)
{
    HMODULE module = GetModuleHandleA(row.module);
    return module != nullptr && GetProcAddress(module, row.name) != nullptr;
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
    if (void *f = RealFunctions().Get(index))
        return f;
    // Never hooked (or its hook found nothing): this module is never patched,
    // so this is the system's own answer.
    const HookRow &row = RowOf(index);
    HMODULE module = GetModuleHandleA(row.module);
    return module != nullptr ? reinterpret_cast<void *>(GetProcAddress(module, row.name)) : nullptr;
}

void InstallFileHooks()
{
    WriteGlobalLog("GloableVer", "----InstallHookAll  step 1---");
    for (size_t i = 0; i < kHookRowCount; ++i) {
        const HookRow &row = kHookRows[i];
        if (row.group == kFileHooks || (row.group == kFileHooksWhereExported && Exported(row))) {
            InstallOne(row.index, row.module, row.name, row.replacement);
            LogStep(row.logStep);
        }
    }
}

void InstallCompletionPortHooks()
{
    for (size_t i = 0; i < kHookRowCount; ++i) {
        const HookRow &row = kHookRows[i];
        if (row.group != kCompletionPortHooks)
            continue;
        // Requested at every overlapped open; an installed hook is left as is.
        InstallOne(row.index, row.module, row.name, row.replacement);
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
    void InstallFileHooks() override { quillon::InstallFileHooks(); }
    void InstallCompletionPortHooks() override { quillon::InstallCompletionPortHooks(); }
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
    using F = Forward<kRealReadFile>;
    if (void *real = F::Ordinary(h, buffer, size, read, overlapped))
        return reinterpret_cast<F::Pfn>(real)(h, buffer, size, read, overlapped);
    if (RefusedAsOrphan(h, read))
        return FALSE;
    return F::Served(h, buffer, size, read, overlapped);
}

BOOL WINAPI RFE(HANDLE h, LPVOID buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE done)
{
    return Forward<kRealReadFileEx>::RefusingOrphans(h, buffer, size, overlapped, done);
}

BOOL WINAPI WF(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    using F = Forward<kRealWriteFile>;
    if (void *real = F::Ordinary(h, buffer, size, written, overlapped))
        return reinterpret_cast<F::Pfn>(real)(h, buffer, size, written, overlapped);
    if (RefusedAsOrphan(h, written))
        return FALSE;
    return F::Served(h, buffer, size, written, overlapped);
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
    if (void *real = Forward<kRealCloseHandle>::Ordinary(h))
        return reinterpret_cast<PFN_CloseHandle>(real)(h);
    if (OrphanHandles().Remove(h)) {
        BOOL closed = reinterpret_cast<PFN_CloseHandle>(KernelFunction(kRealCloseHandle))(h);
        const DWORD error = GetLastError();
        OrphanClosed();  // the last one lets the hooks go
        SetLastError(error);
        return closed;
    }
    return Forward<kRealCloseHandle>::Served(h);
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

// Replacements of the later rows: not exported, reached only through the
// slots and GetProcAddress.
HANDLE WINAPI CF2(LPCWSTR path, DWORD access, DWORD share, DWORD disposition, CreateFile2Parameters *parameters)
{
    return Fresh(Forward<kRealCreateFile2>::Call(path, access, share, disposition, parameters));
}

HANDLE WINAPI CF2A(LPCWSTR path, DWORD access, DWORD share, DWORD disposition, CreateFile2Parameters *parameters)
{
    return Fresh(Forward<kRealCreateFile2FromApp>::Call(path, access, share, disposition, parameters));
}

// The path and search calls: the real call, made outside the gate (a network
// path can take long), then the manager amends a virtual file's size.
BOOL WINAPI GFAEA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data)
{
    auto real = RealOf<kRealGetFileAttributesExA>();
    if (real == nullptr || !real(path, level, data))
        return FALSE;
    return AmendWithManager([&](CFileAccessMgr &m) { return m.AmendAttributes(path, level, data); }) ? TRUE : FALSE;
}

BOOL WINAPI GFAEW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data)
{
    auto real = RealOf<kRealGetFileAttributesExW>();
    if (real == nullptr || !real(path, level, data))
        return FALSE;
    return AmendWithManager([&](CFileAccessMgr &m) { return m.AmendAttributes(path, level, data); }) ? TRUE : FALSE;
}

HANDLE WINAPI FFFA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    auto real = RealOf<kRealFindFirstFileA>();
    HANDLE search = real != nullptr ? real(pattern, data) : INVALID_HANDLE_VALUE;
    if (search != INVALID_HANDLE_VALUE &&
        !AmendWithManager([&](CFileAccessMgr &m) { return m.BeginSearch(search, pattern, data); }))
        return FailedSearch(search);
    return search;
}

HANDLE WINAPI FFFW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    auto real = RealOf<kRealFindFirstFileW>();
    HANDLE search = real != nullptr ? real(pattern, data) : INVALID_HANDLE_VALUE;
    if (search != INVALID_HANDLE_VALUE &&
        !AmendWithManager([&](CFileAccessMgr &m) { return m.BeginSearch(search, pattern, data); }))
        return FailedSearch(search);
    return search;
}

// Only the levels and searches that fill a WIN32_FIND_DATA of files are amended.
bool ListsFiles(FINDEX_INFO_LEVELS level, FINDEX_SEARCH_OPS op)
{
    return (level == FindExInfoStandard || level == static_cast<FINDEX_INFO_LEVELS>(1) /* FindExInfoBasic */) &&
           op != FindExSearchLimitToDevices;
}

HANDLE WINAPI FFFEA(LPCSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op, LPVOID filter,
                    DWORD flags)
{
    auto real = RealOf<kRealFindFirstFileExA>();
    HANDLE search = real != nullptr ? real(pattern, level, data, op, filter, flags) : INVALID_HANDLE_VALUE;
    if (search != INVALID_HANDLE_VALUE && ListsFiles(level, op) && !AmendWithManager([&](CFileAccessMgr &m) {
            return m.BeginSearch(search, pattern, static_cast<WIN32_FIND_DATAA *>(data));
        }))
        return FailedSearch(search);
    return search;
}

HANDLE WINAPI FFFEW(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op, LPVOID filter,
                    DWORD flags)
{
    auto real = RealOf<kRealFindFirstFileExW>();
    HANDLE search = real != nullptr ? real(pattern, level, data, op, filter, flags) : INVALID_HANDLE_VALUE;
    if (search != INVALID_HANDLE_VALUE && ListsFiles(level, op) && !AmendWithManager([&](CFileAccessMgr &m) {
            return m.BeginSearch(search, pattern, static_cast<WIN32_FIND_DATAW *>(data));
        }))
        return FailedSearch(search);
    return search;
}

BOOL WINAPI FNFA(HANDLE search, LPWIN32_FIND_DATAA data)
{
    auto real = RealOf<kRealFindNextFileA>();
    if (real == nullptr || !real(search, data))
        return FALSE;
    return AmendWithManager([&](CFileAccessMgr &m) { return m.AmendSearch(search, data); }) ? TRUE : FALSE;
}

BOOL WINAPI FNFW(HANDLE search, LPWIN32_FIND_DATAW data)
{
    auto real = RealOf<kRealFindNextFileW>();
    if (real == nullptr || !real(search, data))
        return FALSE;
    return AmendWithManager([&](CFileAccessMgr &m) { return m.AmendSearch(search, data); }) ? TRUE : FALSE;
}

BOOL WINAPI FC(HANDLE search)
{
    // Forgotten first: once closed, the value may name another search.
    AmendWithManager([&](CFileAccessMgr &m) {
        m.EndSearch(search);
        return Status::Done();
    });
    auto real = RealOf<kRealFindClose>();
    return real != nullptr ? real(search) : FALSE;
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

#define QUILLON_ROW(name, operation, module, failure, replacement, group, step, removedFirst)                          \
    {kReal##name, #name, module, reinterpret_cast<void *>(replacement), group, step, removedFirst},
const HookRow kHookRows[] = {QUILLON_HOOKED_FUNCTIONS(QUILLON_ROW)};
#undef QUILLON_ROW
const size_t kHookRowCount = sizeof kHookRows / sizeof kHookRows[0];
static_assert(sizeof kHookRows / sizeof kHookRows[0] == kRealFunctionCount, "one row per real function");

}  // namespace
}  // namespace quillon

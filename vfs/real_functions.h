#pragma once
// The file functions the library replaces, by the index that the replacement
// functions and the manager share: KERNEL32's, and ntdll's
// NtQueryInformationFile, which the C runtimes call directly to size a file;
// and the one table of their real addresses.
#include <windows.h>
#include <winternl.h>

namespace quillon {

enum RealIndex {
    kRealCreateFileA = 0,
    kRealCreateFileW = 1,
    kRealReadFile = 2,
    kRealReadFileEx = 3,
    kRealWriteFile = 4,
    kRealWriteFileEx = 5,
    kRealSetFilePointer = 6,
    kRealSetFilePointerEx = 7,
    kRealOpenFile = 8,
    kRealCloseHandle = 9,
    kRealGetFileSize = 10,
    kRealGetOverlappedResult = 11,
    kRealCreateIoCompletionPort = 12,
    kRealGetQueuedCompletionStatus = 13,
    kRealGetFileSizeEx = 14,
    kRealGetFileInformationByHandle = 15,
    kRealGetFileInformationByHandleEx = 16,
    kRealCreateFileMappingA = 17,
    kRealCreateFileMappingW = 18,
    kRealReadFileScatter = 19,
    kRealNtQueryInformationFile = 20,
    kRealFunctionCount = 21
};

typedef HANDLE(WINAPI *PFN_CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef HANDLE(WINAPI *PFN_CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef BOOL(WINAPI *PFN_ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI *PFN_ReadFileEx)(HANDLE, LPVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
typedef BOOL(WINAPI *PFN_WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI *PFN_WriteFileEx)(HANDLE, LPCVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
typedef DWORD(WINAPI *PFN_SetFilePointer)(HANDLE, LONG, PLONG, DWORD);
typedef BOOL(WINAPI *PFN_SetFilePointerEx)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
typedef HFILE(WINAPI *PFN_OpenFile)(LPCSTR, LPOFSTRUCT, UINT);
typedef BOOL(WINAPI *PFN_CloseHandle)(HANDLE);
typedef DWORD(WINAPI *PFN_GetFileSize)(HANDLE, LPDWORD);
typedef BOOL(WINAPI *PFN_GetOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
typedef HANDLE(WINAPI *PFN_CreateIoCompletionPort)(HANDLE, HANDLE, ULONG_PTR, DWORD);
typedef BOOL(WINAPI *PFN_GetQueuedCompletionStatus)(HANDLE, LPDWORD, PULONG_PTR, LPOVERLAPPED *, DWORD);

typedef BOOL(WINAPI *PFN_GetFileSizeEx)(HANDLE, PLARGE_INTEGER);
typedef BOOL(WINAPI *PFN_GetFileInformationByHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
typedef BOOL(WINAPI *PFN_GetFileInformationByHandleEx)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
typedef HANDLE(WINAPI *PFN_CreateFileMappingA)(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCSTR);
typedef HANDLE(WINAPI *PFN_CreateFileMappingW)(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCWSTR);
typedef BOOL(WINAPI *PFN_ReadFileScatter)(HANDLE, FILE_SEGMENT_ELEMENT *, DWORD, LPDWORD, LPOVERLAPPED);
// The information class is passed as a plain number: the header's enum names
// only a few of the classes.
typedef LONG(WINAPI *PFN_NtQueryInformationFile)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);

// The real function of each index: what its hook found in the import slots
// (written by the hook engine before any slot points at the replacement), or
// null while it was never hooked. An entry is never cleared: the functions
// belong to the system's modules, which stay loaded, so an address stays right
// after the hooks are gone. Constant-initialised, so usable before and after
// the module's static objects exist.
class CRealFunctions {
public:
    constexpr CRealFunctions() { }
    CRealFunctions(const CRealFunctions &) = delete;
    CRealFunctions &operator=(const CRealFunctions &) = delete;

    void *Get(RealIndex index) const { return m_functions[index]; }
    void Set(RealIndex index, void *function) { m_functions[index] = function; }
    // Where the hook engine stores what it finds.
    void **Slot(RealIndex index) { return const_cast<void **>(&m_functions[index]); }

private:
    void *volatile m_functions[kRealFunctionCount] = {};
};

// The process's table, which the replacements and the manager read.
extern CRealFunctions g_realFunctions;
inline CRealFunctions &RealFunctions()
{
    return g_realFunctions;
}

}  // namespace quillon

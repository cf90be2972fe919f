#pragma once
// The file functions the library replaces, by the index that the replacement
// functions and the manager share: KERNEL32's, and ntdll's
// NtQueryInformationFile and NtReadFile, which C runtimes and standard
// libraries call directly to size and read a file, and NtCreateFile and
// NtOpenFile, refused for a virtual file; and the one table of their real
// addresses.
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
    kRealCreateFile2 = 21,
    kRealCreateFile2FromApp = 22,
    kRealGetFileAttributesExA = 23,
    kRealGetFileAttributesExW = 24,
    kRealFindFirstFileA = 25,
    kRealFindFirstFileW = 26,
    kRealFindFirstFileExA = 27,
    kRealFindFirstFileExW = 28,
    kRealFindNextFileA = 29,
    kRealFindNextFileW = 30,
    kRealFindClose = 31,
    kRealNtReadFile = 32,
    kRealCreateThreadpoolIo = 33,
    kRealCloseThreadpoolIo = 34,
    kRealNtCreateFile = 35,
    kRealNtOpenFile = 36,
    kRealNtReadFileScatter = 37,
    kRealFunctionCount = 38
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
// CREATEFILE2_EXTENDED_PARAMETERS as a pointer to the caller's record: the
// headers declare it only for newer target versions.
struct CreateFile2Parameters {
    DWORD dwSize;
    DWORD dwFileAttributes;
    DWORD dwFileFlags;
    DWORD dwSecurityQosFlags;
    LPSECURITY_ATTRIBUTES lpSecurityAttributes;
    HANDLE hTemplateFile;
};
typedef HANDLE(WINAPI *PFN_CreateFile2)(LPCWSTR, DWORD, DWORD, DWORD, CreateFile2Parameters *);
typedef HANDLE(WINAPI *PFN_CreateFile2FromApp)(LPCWSTR, DWORD, DWORD, DWORD, CreateFile2Parameters *);
typedef BOOL(WINAPI *PFN_GetFileAttributesExA)(LPCSTR, GET_FILEEX_INFO_LEVELS, LPVOID);
typedef BOOL(WINAPI *PFN_GetFileAttributesExW)(LPCWSTR, GET_FILEEX_INFO_LEVELS, LPVOID);
typedef HANDLE(WINAPI *PFN_FindFirstFileA)(LPCSTR, LPWIN32_FIND_DATAA);
typedef HANDLE(WINAPI *PFN_FindFirstFileW)(LPCWSTR, LPWIN32_FIND_DATAW);
typedef HANDLE(WINAPI *PFN_FindFirstFileExA)(LPCSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
typedef HANDLE(WINAPI *PFN_FindFirstFileExW)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
typedef BOOL(WINAPI *PFN_FindNextFileA)(HANDLE, LPWIN32_FIND_DATAA);
typedef BOOL(WINAPI *PFN_FindNextFileW)(HANDLE, LPWIN32_FIND_DATAW);
typedef BOOL(WINAPI *PFN_FindClose)(HANDLE);
typedef LONG(WINAPI *PFN_NtReadFile)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                     PLARGE_INTEGER, PULONG);
typedef LONG(WINAPI *PFN_NtCreateFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                       ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef LONG(WINAPI *PFN_NtReadFileScatter)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                            FILE_SEGMENT_ELEMENT *, ULONG, PLARGE_INTEGER, PULONG);
typedef LONG(WINAPI *PFN_NtOpenFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
typedef PTP_IO(WINAPI *PFN_CreateThreadpoolIo)(HANDLE, PTP_WIN32_IO_CALLBACK, PVOID, PTP_CALLBACK_ENVIRON);
typedef VOID(WINAPI *PFN_CloseThreadpoolIo)(PTP_IO);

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

#pragma once
// The fourteen KERNEL32 file functions the library replaces, by the index that
// the replacement functions and the manager share.
#include <windows.h>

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
    kRealFunctionCount = 14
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

// Names in index order, as exported by KERNEL32.
extern const char *const kRealFunctionNames[kRealFunctionCount];

}  // namespace quillon

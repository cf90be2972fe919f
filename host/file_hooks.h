#pragma once
// The file-function hook set: one hook object per replaced file
// function, and the replacement functions they point the import slots at.
//
// A call on a handle that names no virtual file (nearly every call of the
// process) goes straight to the real function, told apart by the process's
// virtual-handle filter alone. Every other call is handed to the file access
// manager, and reaches the real function when the manager's operation passes
// it on (PassThrough(), vfs/served.h). With no manager (before InitialRootDir, after Uninitial,
// reached through an address fetched while the hooks were in place) the call
// goes straight to the real function.
#include <windows.h>

#include "vfs/hook_control.h"
#include "vfs/real_functions.h"

namespace quillon {

// Installs the file hooks of InstallHookAll in their order. Each real function
// is stored in RealFunctions() before any slot points at its replacement, so a
// call on another thread never meets an empty entry.
void InstallFileHooks();
// Installs CreateIoCompletionPort and GetQueuedCompletionStatus, the same way.
void InstallCompletionPortHooks();
// Removes every hook: the engine's loader hooks first, then the file hooks in
// Shutdown's order.
void RemoveAllHooks();

// The three above, as the manager is given them.
IHookControl &FileHookControl();

// The real function of an index: the one its hook found, else the system's own
// (resolved once and kept in the same table).
void *KernelFunction(RealIndex index);

}  // namespace quillon

// The exported replacements (undecorated names through the .def file).
extern "C" {
HANDLE WINAPI CFA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
HANDLE WINAPI CFW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
BOOL WINAPI RF(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI RFE(HANDLE, LPVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
BOOL WINAPI WF(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI WFE(HANDLE, LPCVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
DWORD WINAPI SFP(HANDLE, LONG, PLONG, DWORD);
BOOL WINAPI SFPE(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
BOOL WINAPI CH(HANDLE);
HFILE WINAPI OF(LPCSTR, LPOFSTRUCT, UINT);
DWORD WINAPI GFS(HANDLE, LPDWORD);
BOOL WINAPI GOR(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
}

#pragma once
// Process-wide state of the library: the objects constructed at load in a fixed
// order (and destroyed in reverse at unload), and the plain values.
#include <windows.h>

#include <string>

namespace quillon {

class CDataWaiters;
class CFileAccessMgr;
class CImportHook;
class CLocalFileBlockBit;
class CNoticePoster;
class CNoticeQueue;
class CPageFileSet;
class CThreadForInterModule;

// This library's module handle, stored by the entry point.
extern HMODULE g_module;
// The one file access manager; created by InitialRootDir, deleted by Uninitial.
extern CFileAccessMgr *volatile g_manager;
// Set by SetQuitFlag; read without a lock by every waiting read.
extern volatile bool g_quitFlag;

// The file-function hook objects, by real-function index.
CImportHook *FileHookObjects();
// The local scan: started by each registration for 0x40C.
CLocalFileBlockBit &LocalScan();
CThreadForInterModule &RelayThread();
// Posts the read path's notices to the relay from a thread of its own.
CNoticeQueue &NoticeQueue();
// The notice sink the layers are handed: posts every notice to the relay.
CNoticePoster &NoticePoster();
// The process's page file set.
CPageFileSet &PageFiles();
// Where the manager's waiting reads sleep; SetQuitFlag wakes them.
CDataWaiters &DataWaiters();

// Ends the relay thread: the notice queue's messages posted and the queue
// closed, then WM_QUIT, a stop request, and a stop with its limit.
void StopRelayThread();

}  // namespace quillon

// The host exports. None reports an error and none lets an exception out.
//
// An export that reaches the manager or the relay does so inside the call
// gate, as the replacements do: a stop deletes the manager only once the gate
// has drained, so a host thread asking while another stops the library finds
// either the whole manager or none. The start and the stop take no gate (the
// stop drains it).
#include <windows.h>

#include "host/process.h"
#include "host/start_stop.h"
#include "intercept/call_gate.h"
#include "threads/inter_module_thread.h"
#include "vfs/data_waiters.h"
#include "vfs/file_access_mgr.h"

using namespace quillon;

extern "C" {

void __cdecl InitialRootDir(const char *root)
{
    try {
        StartLibrary(root);
    } catch (...) {
    }
}

void __cdecl InitialRootDirW(const wchar_t *root)
{
    try {
        StartLibraryW(root);
    } catch (...) {
    }
}

void __cdecl Uninitial(void)
{
    try {
        StopLibrary();
    } catch (...) {
    }
}

void __cdecl SetQuitFlag(unsigned char quit)
{
    g_quitFlag = quit != 0;
    DataWaiters().QuitChanged();  // waiting reads look at the flag at once
}

unsigned char __cdecl RegMessageRecv(unsigned short id, unsigned long thread)
{
    try {
        CGateEntry inside;
        return RelayThread().RegisterReceiver(id, thread) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

unsigned long __cdecl GetDelayTmCnt(const char *contentId)
{
    try {
        CGateEntry inside;  // the manager is not deleted while we are in here
        CFileAccessMgr *manager = g_manager;
        return manager == nullptr ? 0 : manager->GetDelayTmCnt(contentId);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"

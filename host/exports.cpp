// The host exports. None reports an error and none lets an exception out.
#include <windows.h>

#include <new>

#include "host/process.h"
#include "scan/local_scan.h"
#include "storage/page_file_set.h"
#include "threads/inter_module_thread.h"
#include "vfs/data_waiters.h"
#include "vfs/file_access_mgr.h"

using namespace quillon;

extern "C" {

void __cdecl InitialRootDir(const char *root)
{
    try {
        if (g_manager == nullptr)
            g_manager = new (std::nothrow) CFileAccessMgr;
        CFileAccessMgr *manager = g_manager;
        if (manager == nullptr || root == nullptr || manager->Installed())
            return;
        RelayThread().StartRelay("FileHookApi");
        manager->SetNotifyThreadId(RelayThread().GetThreadId());
        LocalScan().SetNotifyThreadId(RelayThread().GetThreadId());
        PageFiles().SetNotifyThreadId(RelayThread().GetThreadId());
        manager->SetRootDir(root);
        LocalScan().SetRootDir(root);
        manager->InstallHookAll();
        LocalScan().SetLogObject(manager);
    } catch (...) {
    }
}

void __cdecl Uninitial(void)
{
    try {
        StopRelayThread();
        // A scan may still be running: it posts nowhere and logs nowhere now.
        LocalScan().SetNotifyThreadId(0);
        LocalScan().SetLogObject(nullptr);
        CFileAccessMgr *manager = g_manager;
        if (manager != nullptr) {
            manager->Shutdown();
            // Calls that come in from now on find no manager.
            g_manager = nullptr;
            delete manager;
        }
        g_manager = nullptr;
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
        return RelayThread().RegisterReceiver(id, thread) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

unsigned long __cdecl GetDelayTmCnt(const char *contentId)
{
    try {
        CFileAccessMgr *manager = g_manager;
        return manager == nullptr ? 0 : manager->GetDelayTmCnt(contentId);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"

#include "host/process.h"

#include "host/notice_poster.h"
#include "intercept/import_hook.h"
#include "scan/local_scan.h"
#include "storage/page_file_set.h"
#include "threads/inter_module_thread.h"
#include "threads/notice_queue.h"
#include "vfs/data_waiters.h"
#include "vfs/real_functions.h"

namespace quillon {

HMODULE g_module = nullptr;
CFileAccessMgr *volatile g_manager = nullptr;
volatile bool g_quitFlag = false;

// Constructed at load in this order and destroyed in reverse at unload (the
// engine's loader hooks come first, in the engine's own file). Destroying a
// file hook that is still installed removes it.
static CImportHook g_fileHooks[kRealFunctionCount];
static CDataWaiters g_dataWaiters;                   // outlives every manager
static CNoticePoster g_noticePoster;                 // outlives every layer it is handed to
static CLocalFileBlockBit g_localScan(PageFiles());  // uses the set only once a scan runs
static CThreadForInterModule g_relayThread;
static CNoticeQueue g_noticeQueue;
static CPageFileSet g_pageFiles;

// Made last and destroyed first: lets a registration for 0x40C start the scan,
// and at unload ends a scan still running before the relay and the page file
// set it uses are destroyed.
class CScanWiring {
public:
    CScanWiring() { g_relayThread.SetLocalScan(&g_localScan); }
    ~CScanWiring()
    {
        g_relayThread.SetLocalScan(nullptr);
        g_localScan.StopScan();
    }
};
static CScanWiring g_scanWiring;

CImportHook *FileHookObjects()
{
    return g_fileHooks;
}
CLocalFileBlockBit &LocalScan()
{
    return g_localScan;
}
CThreadForInterModule &RelayThread()
{
    return g_relayThread;
}
CNoticeQueue &NoticeQueue()
{
    return g_noticeQueue;
}
CNoticePoster &NoticePoster()
{
    return g_noticePoster;
}
CPageFileSet &PageFiles()
{
    return g_pageFiles;
}
CDataWaiters &DataWaiters()
{
    return g_dataWaiters;
}

void StopRelayThread()
{
    // Only a relay that runs is told to quit: the id of one that has ended may
    // by now be a host thread's, whose message loop WM_QUIT would end.
    const bool running = g_relayThread.IsRunning();
    const DWORD id = running ? g_relayThread.GetThreadId() : 0;
    // The WM_QUIT goes through the notice queue: every notice queued before it
    // reaches the relay first, and none queued later is posted.
    QueuedNotice quit;
    quit.thread = id;
    quit.message = WM_QUIT;
    const bool quitPosted = g_noticeQueue.Close(100000, id != 0 ? &quit : nullptr);
    if (!running)
        return;
    if (id != 0 && !quitPosted)
        PostThreadMessageA(id, WM_QUIT, 0, 0);
    g_relayThread.RequestStop();
    g_relayThread.Stop(nullptr, 100000);
}

}  // namespace quillon

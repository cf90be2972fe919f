#include "host/process.h"

#include "threads/inter_module_thread.h"

namespace quillon {

HMODULE g_module = nullptr;
CFileAccessMgr *volatile g_manager = nullptr;
volatile bool g_quitFlag = false;

// Constructed at load in this order, destroyed in reverse at unload.
static CThreadForInterModule g_relayThread;

CThreadForInterModule &RelayThread() { return g_relayThread; }

void StopRelayThread()
{
    DWORD id = g_relayThread.GetThreadId();
    if (id != 0)
        PostThreadMessageA(id, WM_QUIT, 0, 0);
    g_relayThread.RequestStop();
    g_relayThread.Stop(nullptr, 100000);
}

}  // namespace quillon

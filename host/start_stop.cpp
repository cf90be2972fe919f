#include "host/start_stop.h"

#include <windows.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/notice_poster.h"
#include "host/process.h"
#include "intercept/call_gate.h"
#include "host/file_hooks.h"
#include "scan/local_scan.h"
#include "storage/page_file_set.h"
#include "threads/inter_module_thread.h"
#include "threads/notice_queue.h"
#include "threads/lock.h"
#include "vfs/handle_identity.h"
#include "vfs/orphan_handles.h"
#include "vfs/file_access_mgr.h"

namespace quillon {

namespace {

// Serialises starts, stops and the release of the hooks after the last orphan.
// Never taken by a replacement except through TryEnter (a CloseHandle made in
// some DllMain must not wait for a start that waits for the loader).
CLock g_lifecycleLock(kRankLifecycle, "library start/stop lock");
HMODULE g_selfReference = nullptr;  // guarded by g_lifecycleLock
bool g_pinned = false;

void HoldModule()
{
    if (g_selfReference != nullptr)
        return;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&HoldModule), &g_selfReference);
}

// Lets the host's FreeLibrary unload the module again. Runs on a host thread
// that holds the host's own reference (it is inside Uninitial).
void ReleaseModule()
{
    if (g_selfReference == nullptr)
        return;
    HMODULE module = g_selfReference;
    g_selfReference = nullptr;
    FreeLibrary(module);
}

// Orphans keep import slots pointing here for as long as the player likes:
// the module then stays for the life of the process.
void PinModule()
{
    if (g_pinned)
        return;
    HMODULE module = nullptr;
    g_pinned = GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCSTR>(&PinModule), &module) != FALSE;
}

// Starts on root, the same for the manager and the local scan.
void Start(const std::wstring &root);

// REQUIRES: manager's stop has begun (its set of handles is final).
// Every virtual handle becomes an orphan before the manager goes, so that no
// call on one ever reaches the placeholder's bytes. One that names something
// else by now was closed behind the hooks' back: its value may be an ordinary
// handle's, which must go on working. False, with no orphan added, when there
// is no memory for the list or for an orphan.
bool HandOverAsOrphans(CFileAccessMgr &manager)
{
    std::vector<std::pair<HANDLE, HandleIdentity>> open;
    if (!manager.VirtualHandles(open))
        return false;
    size_t added = 0;
    for (; added < open.size(); ++added) {
        const auto &handle = open[added];
        if (IdentityOf(handle.first) == handle.second && !OrphanHandles().Add(handle.first, handle.second))
            break;
    }
    if (added == open.size())
        return true;
    // Those added are taken back: the manager keeps serving them.
    for (size_t i = 0; i < added; ++i)
        OrphanHandles().Remove(open[i].first);
    return false;
}

}  // namespace

void StartLibrary(const char *root)
{
    if (root == nullptr)
        return;
    std::wstring wide;
    const int n = MultiByteToWideChar(CP_ACP, 0, root, -1, nullptr, 0);
    if (n > 1) {
        wide.assign(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, root, -1, &wide[0], n);
        wide.resize(static_cast<size_t>(n - 1));
    }
    Start(wide);
}

void StartLibraryW(const wchar_t *root)
{
    if (root == nullptr)
        return;
    Start(root);
}

namespace {

void Start(const std::wstring &root)
{
    CLockGuard guard(g_lifecycleLock);
    CFileAccessMgr *manager = g_manager;
    if (manager != nullptr && manager->Installed())
        return;
    if (manager == nullptr) {
        manager = new (std::nothrow) CFileAccessMgr(PageFiles(), g_quitFlag, DataWaiters(), &FileHookControl());
        if (manager == nullptr)
            return;
    }
    HoldModule();
    RelayThread().StartRelay("FileHookApi");
    NoticeQueue().Open("Notices");
    // Every notice goes to the relay, the read path's through the queue. No
    // relay: no sink, so nothing is posted and player reads do not wait.
    const DWORD relay = RelayThread().GetThreadId();
    NoticePoster().SetRoute(relay, &NoticeQueue());
    INoticeSink *notices = relay != 0 ? &NoticePoster() : nullptr;
    manager->SetNoticeSink(notices);
    LocalScan().SetNoticeSink(notices);
    PageFiles().SetNoticeSink(notices);
    manager->SetRootDirW(root);
    LocalScan().SetRootDirW(root.c_str());
    // Page file: usable again after a stop, before a hooked write can store;
    // its reasons logged with the rest.
    PageFiles().Start(manager->LogEnabled());
    // Published before the hooks go in: a call that reaches a replacement as
    // soon as its slot changes is served.
    InterlockedExchangePointer(reinterpret_cast<void *volatile *>(&g_manager), manager);
    manager->InstallHookAll();
    LocalScan().SetLogObject(manager);
}

}  // namespace

void StopLibrary()
{
    CLockGuard guard(g_lifecycleLock);
    StopRelayThread();
    // The scan reads the page files and deletes directories: it ends before
    // they close, and posts and logs nowhere meanwhile.
    LocalScan().SetNoticeSink(nullptr);
    LocalScan().SetLogObject(nullptr);
    LocalScan().StopScan();

    CFileAccessMgr *manager = g_manager;
    if (manager != nullptr) {
        manager->BeginStop();
        if (!HandOverAsOrphans(*manager)) {
            // The stopped manager stays to fail the calls on its handles, with
            // the hooks and the module; the next stop tries again.
            PinModule();
            return;
        }
        // Calls that come in from now on find no manager; the drain waits for
        // those that found it.
        InterlockedExchangePointer(reinterpret_cast<void *volatile *>(&g_manager), nullptr);
        ReplacementCalls().Drain();
        manager->Shutdown(OrphanHandles().Empty());
        delete manager;
    } else if (OrphanHandles().Empty()) {
        RemoveAllHooks();  // left for orphans that are closed by now
    }
    // Page file: closed, so that the host may delete or move it and the next
    // start reads the settings again.
    PageFiles().Close();
    if (OrphanHandles().Empty()) {
        ReleaseModule();
    } else {
        PinModule();
    }
}

void OrphanClosed()
{
    if (!OrphanHandles().Empty() || !g_lifecycleLock.TryEnter())
        return;  // a start or stop under way sees to the hooks itself
    if (g_manager == nullptr && OrphanHandles().Empty())
        RemoveAllHooks();
    g_lifecycleLock.Leave();
}

}  // namespace quillon

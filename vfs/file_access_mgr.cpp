#include "vfs/file_access_mgr.h"

#include <cstring>
#include <vector>

#include "diag/bounded_format.h"
#include "diag/global_log.h"
#include "diag/ansi_text.h"
#include "vfs/data_waiters.h"
#include "vfs/hook_control.h"

namespace quillon {

namespace {

// "<exe dir>lmrcdn_config.ini", or the bare name when the path has no backslash.
std::string ConfigPath()
{
    std::string dir;
    GetExeDirectory(dir);
    return dir + "lmrcdn_config.ini";
}

// [media] extensions= of "lmrcdn_config.ini": further media extensions.
std::string ExtraMediaExtensions()
{
    char text[1024] = {0};
    GetPrivateProfileStringA("media", "extensions", "", text, sizeof text, ConfigPath().c_str());
    return text;
}

}  // namespace

CFileAccessMgr::CFileAccessMgr(CPageFileSet &pageFiles, const volatile bool &quitFlag, CDataWaiters &waiters,
                               IHookControl *hooks, CRealFunctions &reals)
    : m_hooks(hooks), m_reals(reals), m_waiters(waiters), m_mediaExtensions(ExtraMediaExtensions()), m_notices(*this),
      m_store(pageFiles, *this, waiters),
      m_reader(quitFlag, m_handles.StoppingFlag(), waiters, *this, m_store, m_notices),
      m_completionPorts(
          hooks, *this, m_lock, [this](HANDLE h) { return FindFileInfo(h); },
          [this](HANDLE port, std::vector<std::shared_ptr<CFileInfo>> &owners) {
              return m_handles.RecordsOnPort(port, owners);
          },
          [this](HANDLE h, void *buffer, DWORD n, LPOVERLAPPED overlapped, const std::shared_ptr<CFileInfo> &record) {
              return m_reader.ReadWithWait(h, buffer, n, overlapped, record);
          })
{
    m_logSwitch = GetPrivateProfileIntA("debug", "open_hook_log", 0, ConfigPath().c_str());
    WriteGlobalLog("GloableVer", " CFileAccessMgr");
}

CFileAccessMgr::~CFileAccessMgr()
{
    // A manager shut down already may have kept the hooks on purpose.
    if (m_installed)
        Shutdown();
}

void CFileAccessMgr::SetRootDir(const std::string &root)
{
    std::wstring wide;
    const int n = MultiByteToWideChar(CP_ACP, 0, root.c_str(), -1, nullptr, 0);
    if (n > 1) {
        wide.assign(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, root.c_str(), -1, &wide[0], n);
        wide.resize(static_cast<size_t>(n - 1));
    }
    SetRootDirW(wide);
}

void CFileAccessMgr::SetRootDirW(const std::wstring &root)
{
    m_rootDir = root;
    m_rootKey = root.empty() ? std::wstring() : RootKey(root);
}

void CFileAccessMgr::InstallHookAll()
{
    m_notices.CreateRecords();
    // Not the manager lock: installing takes the loader lock, and a file call
    // made under the loader lock (in some DllMain) takes the manager lock.
    CLockGuard guard(m_installLock);
    WriteGlobalLog("GloableVer", " before InstallHookAll");
    if (m_installed)
        return;  // the hooks are in place
    if (m_hooks != nullptr)
        m_hooks->InstallFileHooks();
    // Set even when m_hooks is null, so the destructor still runs Shutdown.
    m_installed = true;
    WriteGlobalLog("GloableVer", " after InstallHookAll");
}

void CFileAccessMgr::BeginStop()
{
    m_handles.BeginStop();
    m_waiters.QuitChanged();  // waiting reads look at the flag at once
    m_completionPorts.StopReadThread();
}

void CFileAccessMgr::Shutdown(bool removeHooks)
{
    BeginStop();
    if (removeHooks && m_hooks != nullptr)
        m_hooks->RemoveAllHooks();

    // The table is emptied first, and its records gone through without a copy
    // (an allocation that failed could leave some behind). Every host thread
    // blocked on a completion port of a virtual file is woken. A finished read
    // that nobody has taken yet could only be handed out by this manager: it
    // goes to its port as a packet of its own OVERLAPPED, whose status already
    // says how it ended.
    {
        const std::map<ULONG_PTR, std::shared_ptr<CFileInfo>> records = m_handles.TakeAll();
        for (const auto &entry : records) {
            CFileInfo *info = entry.second.get();
            if (info->m_port != nullptr)
                PostQueuedCompletionStatus(info->m_port, 0, info->m_completionKey, nullptr);
            std::list<std::shared_ptr<IocpReadRequest>> finished;
            {
                CLockGuard queue(info->m_queueLock);
                finished.swap(info->m_readQueue);
            }
            for (const auto &request : finished)
                PostQueuedCompletionStatus(request->port, request->bytesRead, request->key, request->overlapped);
        }

        m_notices.RetireRecords();
        m_installed = false;
    }  // the records go; real handles are not closed

    m_store.Clear();
}

void CFileAccessMgr::LogV(const char *tag, const char *format, va_list args)
{
    if (m_logSwitch == 0 || tag == nullptr || format == nullptr)
        return;
    // Taken from m_reals so that writing a log line from inside a hooked file call does not enter
    // the hooks again.
    PFN_CreateFileA create = reinterpret_cast<PFN_CreateFileA>(m_reals.Get(kRealCreateFileA));
    PFN_WriteFile write = reinterpret_cast<PFN_WriteFile>(m_reals.Get(kRealWriteFile));
    PFN_CloseHandle close = reinterpret_cast<PFN_CloseHandle>(m_reals.Get(kRealCloseHandle));
    if (create == nullptr || write == nullptr || close == nullptr)
        return;

    std::string dir;
    GetExeDirectory(dir);
    char path[512];
    FormatBounded(path, sizeof path, "%s%s.log", dir.c_str(), tag);
    // Share mode 0: while another thread has this tag's log open, the open fails and the line is
    // dropped instead of waiting.
    HANDLE file = create(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    // OPEN_ALWAYS leaves the pointer at 0, where the write would overwrite the oldest lines.
    _llseek(static_cast<HFILE>(reinterpret_cast<INT_PTR>(file)), 0, FILE_END);
    char text[5000];
    size_t length = FormatBoundedV(text, sizeof text, format, args);
    DWORD written = 0;
    write(file, text, static_cast<DWORD>(length), &written, nullptr);
    close(file);
}

}  // namespace quillon

#pragma once
// Helpers for tests that act as a host: loading the library, receiver threads
// with message loops, and finding the library's threads.
#include <windows.h>
#include <tlhelp32.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quillon.h"

namespace testhost {

// The library's host exports, loaded with LoadLibraryA("quillon.dll") or a path.
struct Library {
    HMODULE module = nullptr;
    PFN_InitialRootDir InitialRootDir = nullptr;
    PFN_Uninitial Uninitial = nullptr;
    PFN_SetQuitFlag SetQuitFlag = nullptr;
    PFN_RegMessageRecv RegMessageRecv = nullptr;
    PFN_GetDelayTmCnt GetDelayTmCnt = nullptr;

    bool Load(const char *path = "quillon.dll")
    {
        module = LoadLibraryA(path);
        if (module == nullptr)
            return false;
        InitialRootDir =
            reinterpret_cast<PFN_InitialRootDir>(reinterpret_cast<void *>(GetProcAddress(module, "InitialRootDir")));
        Uninitial = reinterpret_cast<PFN_Uninitial>(reinterpret_cast<void *>(GetProcAddress(module, "Uninitial")));
        SetQuitFlag =
            reinterpret_cast<PFN_SetQuitFlag>(reinterpret_cast<void *>(GetProcAddress(module, "SetQuitFlag")));
        RegMessageRecv =
            reinterpret_cast<PFN_RegMessageRecv>(reinterpret_cast<void *>(GetProcAddress(module, "RegMessageRecv")));
        GetDelayTmCnt =
            reinterpret_cast<PFN_GetDelayTmCnt>(reinterpret_cast<void *>(GetProcAddress(module, "GetDelayTmCnt")));
        return InitialRootDir && Uninitial && SetQuitFlag && RegMessageRecv && GetDelayTmCnt;
    }

    // Stops the library and drops the reference Load took, so that the next
    // Load in this process starts on a freshly loaded module, as a host that
    // unloads and loads it again does. A test that already freed its reference
    // sets module to null first; the library may still hold one of its own
    // until Uninitial, so Uninitial runs under a reference taken here.
    void StopAndUnload()
    {
        HMODULE held = nullptr;
        if (Uninitial != nullptr &&
            GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(Uninitial), &held)) {
            if (SetQuitFlag)
                SetQuitFlag(0);
            Uninitial();
            FreeLibrary(held);
        }
        if (module != nullptr)
            FreeLibrary(module);
        module = nullptr;
        InitialRootDir = nullptr;
        Uninitial = nullptr;
        SetQuitFlag = nullptr;
        RegMessageRecv = nullptr;
        GetDelayTmCnt = nullptr;
    }
};

// Ids of the threads of this process.
inline std::set<DWORD> ProcessThreads()
{
    std::set<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL ok = Thread32First(snap, &entry); ok; ok = Thread32Next(snap, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ids.insert(entry.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

// Threads present now that were not in before.
inline std::vector<DWORD> NewThreads(const std::set<DWORD> &before)
{
    std::vector<DWORD> out;
    for (DWORD id : ProcessThreads())
        if (!before.count(id))
            out.push_back(id);
    return out;
}

// True when a thread of that id is alive.
inline bool ThreadAlive(DWORD id)
{
    HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id);
    if (h == nullptr)
        return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

struct Received {
    UINT id;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<unsigned char> payload;  // copy of a 0x40C/0x40D block
    SIZE_T heapSize;                     // HeapSize of that block
    // A 0x40A/0x40B notice as it read when it arrived (the library rewrites
    // its record for the next notice).
    std::string noticeId;
    uint32_t noticeOffset = 0, noticeLength = 0;
};

// A host thread running a message loop that records what reaches it. Blocks of
// 0x40C and 0x40D are copied and freed with HeapFree, as a host must.
class Receiver {
public:
    // readNotices: copy what the records of 0x40A/0x40B hold when they
    // arrive. A test that posts made-up addresses with those ids says false.
    explicit Receiver(bool readNotices = true) : readNotices_(readNotices)
    {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &Receiver::Loop, this, 0, &id_);
        WaitForSingleObject(ready_, 10000);
    }
    ~Receiver()
    {
        PostThreadMessageA(id_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    DWORD Id() const { return id_; }

    // Waits up to timeoutMs until count messages have arrived.
    bool WaitFor(size_t count, DWORD timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return got_.size() >= count; });
    }
    std::vector<Received> Messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }

private:
    static DWORD WINAPI Loop(void *self)
    {
        Receiver *r = static_cast<Receiver *>(self);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(r->ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            Received rec{msg.message, msg.wParam, msg.lParam, {}, 0, {}, 0, 0};
            if ((msg.message == QUILLON_MSG_WAIT_NOTICE || msg.message == QUILLON_MSG_BLOCK_CHANGE) && msg.wParam &&
                r->readNotices_) {
                const QuillonReadNotice *n = reinterpret_cast<const QuillonReadNotice *>(msg.wParam);
                rec.noticeId = QuillonNoticeContentId(n);
                rec.noticeOffset = n->offset;
                rec.noticeLength = n->length;
            }
            if ((msg.message == WM_LOCALBITSETCHECKCOMPLETE || msg.message == QUILLON_MSG_BLOCK_DROPPED) &&
                msg.wParam != 0) {
                void *block = reinterpret_cast<void *>(msg.wParam);
                rec.heapSize = HeapSize(GetProcessHeap(), 0, block);
                if (rec.heapSize != static_cast<SIZE_T>(-1)) {
                    const unsigned char *p = static_cast<const unsigned char *>(block);
                    rec.payload.assign(p, p + rec.heapSize);
                }
                HeapFree(GetProcessHeap(), 0, block);
            }
            std::lock_guard<std::mutex> lock(r->mutex_);
            r->got_.push_back(std::move(rec));
            r->cv_.notify_all();
        }
        return 0;
    }

    bool readNotices_;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> got_;
};

// Sets an INI key of the Windows directory for the object's lifetime. At the
// end the key gets its old value back, or goes; a section this left empty goes,
// and so does a file it created.
class ScopedWindowsIni {
public:
    ScopedWindowsIni(const char *file, const char *section, const char *key, const std::string &value)
        : file_(file), section_(section), key_(key)
    {
        char windows[MAX_PATH] = {0};
        GetWindowsDirectoryA(windows, MAX_PATH);
        path_ = std::string(windows) + "\\" + file;
        fileExisted_ = GetFileAttributesA(path_.c_str()) != INVALID_FILE_ATTRIBUTES;
        char old[1024] = {0};
        had_ = GetPrivateProfileStringA(section, key, "\x01", old, sizeof old, file) > 0 && old[0] != '\x01';
        old_ = old;
        WritePrivateProfileStringA(section, key, value.c_str(), file);
    }
    ~ScopedWindowsIni()
    {
        WritePrivateProfileStringA(section_.c_str(), key_.c_str(), had_ ? old_.c_str() : nullptr, file_.c_str());
        if (had_)
            return;
        char buffer[4096];
        if (GetPrivateProfileSectionA(section_.c_str(), buffer, sizeof buffer, file_.c_str()) == 0)
            WritePrivateProfileStringA(section_.c_str(), nullptr, nullptr, file_.c_str());
        if (!fileExisted_ && GetPrivateProfileSectionNamesA(buffer, sizeof buffer, file_.c_str()) == 0) {
            WritePrivateProfileStringA(nullptr, nullptr, nullptr, file_.c_str());  // flush the cached copy
            DeleteFileA(path_.c_str());
        }
    }

private:
    std::string file_, section_, key_, old_, path_;
    bool had_ = false;
    bool fileExisted_ = false;
};

// Removes a directory and everything in it; true when it is gone.
inline bool RemoveTreeW(const std::wstring &dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = dir + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTreeW(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    return RemoveDirectoryW(dir.c_str()) != 0;
}

// Removes dir and everything in it, walked as wide text so that names outside
// the ANSI code page, which tests make, go too.
inline bool RemoveTree(const std::string &dir)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, dir.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, dir.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return RemoveTreeW(wide);
}

// A fresh directory under the system temp directory.
inline std::string MakeTempDir(const char *tag)
{
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char dir[MAX_PATH];
    static LONG serial = 0;
    wsprintfA(dir, "%squillon-%s-%lu-%lu-%ld", base, tag, GetCurrentProcessId(), GetTickCount(),
              InterlockedIncrement(&serial));
    CreateDirectoryA(dir, nullptr);
    return dir;
}

// A page file directory of a test's own, named in "pgfpath" for the object's
// lifetime; the directory and the key go when it ends.
class ScopedPageFileDir {
public:
    explicit ScopedPageFileDir(const char *tag)
        : dir_(MakeTempDir(tag)), key_("lmnetwork.ini", "vodnet", "pgfpath", dir_)
    {
    }
    ~ScopedPageFileDir() { RemoveTree(dir_); }
    const std::string &Dir() const { return dir_; }

private:
    std::string dir_;
    ScopedWindowsIni key_;
};

}  // namespace testhost

// quillon-run's host agent, loaded into the program's process before the
// program starts. Its start function (run on a thread quillon-run creates in
// that process, never in DllMain) does what a host does: it loads quillon.dll,
// makes the content of the media file, starts the library on the root,
// registers a steering receiver and starts the simulated download engine, or
// with --url the HTTP engine that fetches the media from its origin. A
// monitor thread then keeps the summary record that quillon-run reads up to
// date until the process ends, and tells the library's waiting reads to give
// up once the HTTP engine has ended the run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "content_fixture.h"
#include "download_engine.h"
#include "host_support.h"
#include "http_engine.h"
#include "media_source.h"
#include "notice_receiver.h"
#include "run_summary.h"

using namespace quillonrun;

namespace {

class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION &cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~CriticalSectionGuard() { LeaveCriticalSection(&cs_); }
    CriticalSectionGuard(const CriticalSectionGuard &) = delete;
    CriticalSectionGuard &operator=(const CriticalSectionGuard &) = delete;

private:
    CRITICAL_SECTION &cs_;
};

struct Agent {
    Agent() { InitializeCriticalSection(&refreshLock); }
    CRITICAL_SECTION refreshLock;
    AgentSummary *summary = nullptr;
    testhost::Library lib;
    testhost::ContentPaths content;
    testhost::FileMedia media;
    testhost::DownloadEngine *engine = nullptr;
    testhost::SteeringReceiver *receiver = nullptr;
    httpengine::HttpEngine *http = nullptr;
    httpengine::NoticeReceiver *httpReceiver = nullptr;
    bool quitSet = false;
    bool firstRead = false;
    uint32_t delayWaits = 0, delaySeconds = 0;  // summed over earlier resets
    DWORD lastDelay = 0;
};

// The agent lives until the process ends: the program's exit ends its threads.
Agent *g_agent = nullptr;

void Put(volatile LONG &field, uint64_t value)
{
    InterlockedExchange(&field, static_cast<LONG>(static_cast<uint32_t>(value)));
}

std::string Env(const char *name)
{
    char value[1024];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

DWORD Failed(Agent &a, const std::string &why)
{
    if (a.summary) {
        std::snprintf(a.summary->message, sizeof a.summary->message, "%s", why.c_str());
        Put(a.summary->state, kAgentFailed);
    }
    return 1;
}

// The directory this DLL was loaded from, with a trailing backslash.
std::string OwnDirectory()
{
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&OwnDirectory), &self);
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    std::string dir(path, n < MAX_PATH ? n : 0);
    const size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

// Copies the engine's and the receiver's counters into the record. Called on
// their threads after every piece and notice, so that the record is current
// when the program ends; serialised, so that an older copy never overwrites a
// newer one.
// The receiver's notice counts into the record, and the time of the player's
// first read (the first 0x40B comes with it) with the progress made by then:
// the same for either engine's receiver.
template <typename Receiver>
void PutNotices(Agent &a, Receiver &r, DWORD engineStart, uint32_t progress)
{
    AgentSummary &s = *a.summary;
    Put(s.waitNotices, r.WaitNotices());
    Put(s.blockChanges, r.BlockChanges());
    Put(s.waitFailures, r.WaitFailures());
    Put(s.blocksDropped, r.BlocksDropped());
    if (!a.firstRead && r.FirstBlockChangeTick() != 0) {
        a.firstRead = true;
        Put(s.firstReadMs, r.FirstBlockChangeTick() - engineStart);
        Put(s.piecesAtFirstRead, progress);
    }
}

void Refresh(Agent &a)
{
    CriticalSectionGuard guard(a.refreshLock);
    AgentSummary &s = *a.summary;
    testhost::DownloadEngine &e = *a.engine;
    testhost::SteeringReceiver &r = *a.receiver;
    Put(s.blocksStored, e.BlocksStored());
    Put(s.piecesWritten, e.PiecesWritten());
    Put(s.piecesLost, e.PiecesLost());
    Put(s.writesRefused, e.WritesRefused());
    Put(s.bytesWritten, e.BytesWritten());
    if (e.Done())
        Put(s.engineMs, e.DoneTick() - e.StartTick());
    PutNotices(a, r, e.StartTick(), e.PiecesWritten());
    Put(s.updates, static_cast<uint32_t>(s.updates) + 1);
}

// GetDelayTmCnt, polled. Closing a handle of the content resets its
// statistics: what was counted before each reset is kept.
void PollDelay(Agent &a)
{
    CriticalSectionGuard guard(a.refreshLock);
    AgentSummary &s = *a.summary;
    const DWORD delay = a.lib.GetDelayTmCnt(a.content.id.c_str());
    if ((delay >> 16) < (a.lastDelay >> 16)) {
        a.delayWaits += a.lastDelay >> 16;
        a.delaySeconds += a.lastDelay & 0xFFFF;
    }
    a.lastDelay = delay;
    Put(s.delayWaits, a.delayWaits + (delay >> 16));
    Put(s.delaySeconds, a.delaySeconds + (delay & 0xFFFF));
}

// The HTTP engine's and its receiver's counters into the record, from the
// monitor thread and the engine's connections (before each block is handed to
// the library, so that the record is current when the program ends). Once the
// engine has ended the run, the reads waiting for what it would have fetched
// are told to give up.
void RefreshHttp(Agent &a)
{
    CriticalSectionGuard guard(a.refreshLock);
    AgentSummary &s = *a.summary;
    httpengine::HttpEngine &e = *a.http;
    httpengine::NoticeReceiver &r = *a.httpReceiver;
    const httpengine::EngineCounters c = e.Counters();
    Put(s.blocksStored, c.blocksStored);
    Put(s.bytesWritten, c.bytesWritten);
    Put(s.requests, c.requests);
    Put(s.bytesReceived, c.bytesReceived);
    Put(s.retries, c.retries);
    Put(s.refetches, c.refetches);
    const std::vector<uint32_t> fetching = e.Fetching();
    Put(s.fetching, fetching.empty() ? 0xFFFFFFFFu : fetching.front());
    Put(s.fetchingCount, fetching.size());
    if (e.Done())
        Put(s.engineMs, e.DoneTick() - e.StartTick());
    PutNotices(a, r, e.StartTick(), c.blocksStored);
    if (e.Failed() && !a.quitSet) {
        a.quitSet = true;
        std::snprintf(s.message, sizeof s.message, "%s", e.Error().c_str());
        Put(s.failedBlock, e.FailedBlock());
        Put(s.engineFailed, 1);
        a.lib.SetQuitFlag(1);
    }
    Put(s.updates, static_cast<uint32_t>(s.updates) + 1);
}

DWORD WINAPI Monitor(void *)
{
    Agent &a = *g_agent;
    for (;;) {
        PollDelay(a);
        if (a.http)
            RefreshHttp(a);
        Sleep(20);
    }
}

// The library patches this module's import slots when it starts. The compiler
// takes an import slot for a constant, so a function that called CreateFileA
// before the start may call the old address after it from a register. Each
// step below is therefore a function of its own, never inlined: the steps
// after the start read the patched slots afresh.
#define AGENT_STEP __attribute__((noinline))

AGENT_STEP DWORD OpenSummary(Agent &a)
{
    const std::string mapping = Env(kEnvSummary);
    HANDLE map = mapping.empty() ? nullptr : OpenFileMappingA(FILE_MAP_WRITE, FALSE, mapping.c_str());
    if (map == nullptr)
        return 2;  // no record to report through: quillon-run tells from the code
    a.summary = static_cast<AgentSummary *>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(AgentSummary)));
    if (a.summary == nullptr)
        return 2;
    Put(a.summary->magic, kSummaryMagic);
    return 0;
}

// Loads the library and makes the content, before the library starts.
AGENT_STEP DWORD MakeContent(Agent &a, const std::string &root, const std::string &source, const std::string &id)
{
    const std::string dll = OwnDirectory() + "quillon.dll";
    if (!a.lib.Load(dll.c_str()))
        return Failed(a, "cannot load " + dll + " (error " + std::to_string(GetLastError()) + ")");
    std::string error;
    const std::string placeholder = Env(kEnvPlaceholder);
    const uint64_t placeholderSize =
        placeholder.empty() ? testhost::kPlaceholderOfMediaSize : std::strtoull(placeholder.c_str(), nullptr, 10);
    if (!testhost::MakeContentFromFile(root, source, Env(kEnvCrc) == "1", a.content, &error, placeholderSize))
        return Failed(a, "cannot make the content: " + error);
    if (a.content.id != id)
        return Failed(a, "the content ID " + a.content.id + " is not the " + id + " the player path was named with");
    // A player file named with --name: a copy of the placeholder beside it.
    wchar_t name[512];
    const DWORD n = GetEnvironmentVariableW(kEnvName, name, 512);
    if (n > 0 && n < 512) {
        wchar_t from[MAX_PATH];
        if (MultiByteToWideChar(CP_ACP, 0, a.content.playerPath.c_str(), -1, from, MAX_PATH) == 0)
            return Failed(a, "cannot widen " + a.content.playerPath);
        std::wstring to(from);
        to = L"\\\\?\\" + to.substr(0, to.rfind(L'\\') + 1) + name;
        if (!CopyFileW(from, to.c_str(), FALSE))
            return Failed(a, "cannot make the player file named with --name (error " + std::to_string(GetLastError()) +
                                 ")");
    }
    if (!a.media.Open(source))
        return Failed(a, "cannot open " + source);
    Put(a.summary->mediaSize, a.media.Size());
    return 0;
}

AGENT_STEP void StartLibrary(Agent &a, const std::string &root)
{
    a.lib.InitialRootDir(root.c_str());
}

AGENT_STEP DWORD StartMonitor(Agent &a)
{
    HANDLE monitor = CreateThread(nullptr, 0, Monitor, nullptr, 0, nullptr);
    if (monitor == nullptr)
        return Failed(a, "cannot start the monitor thread");
    CloseHandle(monitor);
    return 0;
}

// The engine opens the content's block path: after the start, it is virtual.
AGENT_STEP DWORD StartEngine(Agent &a, const testhost::EngineOptions &options)
{
    a.engine = new (std::nothrow) testhost::DownloadEngine(a.content.blockPath, a.media, options);
    if (a.engine == nullptr)
        return Failed(a, "out of memory");
    a.receiver = new (std::nothrow) testhost::SteeringReceiver(*a.engine);
    if (a.receiver == nullptr)
        return Failed(a, "out of memory");
    a.engine->SetObserver([&a] { Refresh(a); });
    a.receiver->SetObserver([&a] { Refresh(a); });
    for (WORD msg :
         {QUILLON_MSG_WAIT_NOTICE, QUILLON_MSG_BLOCK_CHANGE, QUILLON_MSG_BLOCK_DROPPED, QUILLON_MSG_WAIT_FAILED})
        if (!a.lib.RegMessageRecv(msg, a.receiver->Id()))
            return Failed(a, "registering for a notice was refused");
    Put(a.summary->blocks, a.engine->Blocks());
    Put(a.summary->pieces, a.engine->Pieces());
    if (!a.engine->Start())
        return Failed(a, "cannot start the download engine on " + a.content.blockPath + " (error " +
                             std::to_string(GetLastError()) + ")");
    return StartMonitor(a);
}

bool ParseHash(const std::string &hex, uint8_t (&hash)[20])
{
    if (hex.size() != 40)
        return false;
    for (size_t i = 0; i < 20; ++i) {
        unsigned v = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = hex[2 * i + k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        hash[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// The HTTP engine over content that quillon-run made from the origin's
// block-info file: the library started on the root, then the engine opens
// the content's block path, which is virtual from then on.
AGENT_STEP DWORD StartHttpEngine(Agent &a, const std::string &root, const std::string &id)
{
    const std::string dll = OwnDirectory() + "quillon.dll";
    if (!a.lib.Load(dll.c_str()))
        return Failed(a, "cannot load " + dll + " (error " + std::to_string(GetLastError()) + ")");
    std::string error;
    httpengine::OriginUrl url;
    if (!httpengine::ParseOriginUrl(Env(kEnvUrl), url, &error))
        return Failed(a, error);
    const std::string sizeText = Env(kEnvMediaSize);
    const unsigned long long size = std::strtoull(sizeText.c_str(), nullptr, 10);
    uint8_t hash[20];
    if (size == 0 || size > 0xFFFFFFFFull || !ParseHash(Env(kEnvFileHash), hash))
        return Failed(a, "bad media size or file hash in the environment");
    httpengine::EngineSettings settings;
    const unsigned long connections = std::strtoul(Env(kEnvConnections).c_str(), nullptr, 10);
    const unsigned long ahead = std::strtoul(Env(kEnvAhead).c_str(), nullptr, 10);
    if (connections >= 1 && connections <= 64)
        settings.connections = static_cast<uint32_t>(connections);
    if (ahead <= 1024 && !Env(kEnvAhead).empty())
        settings.aheadBlocks = static_cast<uint32_t>(ahead);
    const std::string ext = testhost::PlayerExtension(Env(kEnvUrl));
    testhost::SetContentPaths(root, id, ext, a.content);
    Put(a.summary->mediaSize, size);
    Put(a.summary->http, 1);
    Put(a.summary->fetching, 0xFFFFFFFFu);
    Put(a.summary->failedBlock, 0xFFFFFFFFu);
    StartLibrary(a, root);
    a.http = new (std::nothrow) httpengine::HttpEngine(url, static_cast<uint32_t>(size), settings);
    if (a.http == nullptr)
        return Failed(a, "out of memory");
    a.httpReceiver = new (std::nothrow) httpengine::NoticeReceiver(*a.http, id, hash);
    if (a.httpReceiver == nullptr || !a.httpReceiver->Started())
        return Failed(a, "cannot start the notice receiver");
    // No 0x40C: the run's page file is fresh and holds nothing.
    for (WORD msg :
         {QUILLON_MSG_WAIT_NOTICE, QUILLON_MSG_BLOCK_CHANGE, QUILLON_MSG_BLOCK_DROPPED, QUILLON_MSG_WAIT_FAILED})
        if (!a.lib.RegMessageRecv(msg, a.httpReceiver->Id()))
            return Failed(a, "registering for a notice was refused");
    Put(a.summary->blocks, a.http->Blocks());
    a.http->SetObserver([&a] { RefreshHttp(a); });
    if (!a.http->Start(a.content.blockPath, &error))
        return Failed(a, "cannot start the HTTP engine: " + error);
    return StartMonitor(a);
}

DWORD Start(Agent &a)
{
    if (DWORD rc = OpenSummary(a))
        return rc;
    const std::string root = Env(kEnvRoot), source = Env(kEnvSource), id = Env(kEnvContentId);
    if (!Env(kEnvUrl).empty() && !root.empty() && !id.empty()) {
        if (DWORD rc = StartHttpEngine(a, root, id))
            return rc;
        Put(a.summary->state, kAgentRunning);
        return 0;
    }
    if (root.empty() || source.empty() || id.empty())
        return Failed(a, "the settings are missing from the environment");
    testhost::EngineOptions options;
    options.bytesPerSecond = std::atof(Env(kEnvRate).c_str());
    options.latencyMs = static_cast<DWORD>(std::strtoul(Env(kEnvLatency).c_str(), nullptr, 10));
    options.loss = std::atof(Env(kEnvLoss).c_str());
    options.seed = static_cast<uint32_t>(std::strtoul(Env(kEnvSeed).c_str(), nullptr, 10));
    options.windowBlocks = 4;
    options.aheadPieces = 128;
    if (!(options.bytesPerSecond >= 0) || !(options.loss >= 0 && options.loss < 0.9))
        return Failed(a, "bad rate or loss in the environment");
    if (DWORD rc = MakeContent(a, root, source, id))
        return rc;
    StartLibrary(a, root);
    if (DWORD rc = StartEngine(a, options))
        return rc;
    Put(a.summary->state, kAgentRunning);
    return 0;
}

}  // namespace

// Run once, on a thread of its own, before the program's main thread starts.
// 0 when the library serves the content and the engine is running.
extern "C" DWORD WINAPI QuillonRunAgentStart(void *)
{
    if (g_agent != nullptr)
        return 3;
    g_agent = new (std::nothrow) Agent;
    if (g_agent == nullptr)
        return 4;
    try {
        return Start(*g_agent);
    } catch (...) {
        return Failed(*g_agent, "out of memory");
    }
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;  // all the work is in QuillonRunAgentStart
}

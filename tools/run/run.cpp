// quillon-run: runs an unmodified Windows program over a virtual file.
// It creates the program's process suspended, loads the host agent into it
// (LoadLibraryA on a remote thread, then the agent's start function on a
// second one), and resumes the program once the agent has started quillon.dll
// on a fresh root, made the content of the media file and started a simulated
// download engine. The program reads a file that is still arriving without
// knowing it. At the end quillon-run prints the agent's summary and exits with
// the program's exit code. A program of the other kind (32-bit against 64-bit)
// is handed to the other build's quillon-run, whose agent can be loaded into it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "block_info_source.h"
#include "content_fixture.h"
#include "host_support.h"
#include "http_origin.h"
#include "remote_agent.h"
#include "run_options.h"
#include "run_summary.h"
#include "size_text.h"

using namespace quillonrun;

namespace {

// Its own codes; any other is the program's.
const int kBadArguments = 2;
const int kToolFailed = 125;

int Fail(const std::string &why)
{
    std::fprintf(stderr, "quillon-run: %s\n", why.c_str());
    return kToolFailed;
}

std::string ExeDirectory()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n < MAX_PATH ? n : 0);
    const size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

bool FileExists(const std::string &path)
{
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The agent's record as the program left it, checked before use: it comes
// from another process.
bool ReadSummary(const AgentSummary *shared, AgentSummary &out)
{
    std::memcpy(&out, const_cast<const AgentSummary *>(shared), sizeof out);
    out.message[sizeof out.message - 1] = '\0';
    return out.magic == kSummaryMagic && out.state >= kAgentNotStarted && out.state <= kAgentFailed;
}

unsigned U(LONG v)
{
    return static_cast<unsigned>(static_cast<uint32_t>(v));
}

void PrintSummary(const AgentSummary &s, const std::string &id, DWORD exitCode, DWORD runMs)
{
    std::fprintf(stderr, "quillon-run: program exit code %lu after %.1f s\n", static_cast<unsigned long>(exitCode),
                 runMs / 1000.0);
    std::fprintf(stderr, "quillon-run: media %u bytes, content ID %s\n", U(s.mediaSize), id.c_str());
    if (s.http) {
        std::fprintf(stderr, "quillon-run: blocks stored %u of %u, %u bytes written\n", U(s.blocksStored), U(s.blocks),
                     U(s.bytesWritten));
        std::fprintf(stderr, "quillon-run: HTTP %u requests, %u bytes received, %u retries, %u refetches\n",
                     U(s.requests), U(s.bytesReceived), U(s.retries), U(s.refetches));
        if (s.engineFailed)
            std::fprintf(stderr, "quillon-run: the engine stopped the run: %s\n", s.message);
    } else {
        std::fprintf(
            stderr, "quillon-run: blocks stored %u of %u, pieces written %u of %u (lost %u, writes refused %u)\n",
            U(s.blocksStored), U(s.blocks), U(s.piecesWritten), U(s.pieces), U(s.piecesLost), U(s.writesRefused));
    }
    if (s.engineMs)
        std::fprintf(stderr, "quillon-run: engine done %.2f s after its start\n", U(s.engineMs) / 1000.0);
    else
        std::fprintf(stderr, "quillon-run: engine not done when the program ended\n");
    if (s.blockChanges && s.http) {
        std::fprintf(stderr, "quillon-run: first read %.2f s after the engine's start, with %u blocks there\n",
                     U(s.firstReadMs) / 1000.0, U(s.piecesAtFirstRead));
    } else if (s.blockChanges) {
        const unsigned before = std::min(U(s.piecesAtFirstRead), U(s.piecesWritten));
        std::fprintf(stderr,
                     "quillon-run: first read %.2f s after the engine's start, with %u pieces there; "
                     "pieces arrived while reading %u\n",
                     U(s.firstReadMs) / 1000.0, before, U(s.piecesWritten) - before);
    } else
        std::fprintf(stderr, "quillon-run: the program never read the virtual file\n");
    std::fprintf(stderr,
                 "quillon-run: wait notices (0x40A) %u, block changes (0x40B) %u, waits failed (0x40F) %u, "
                 "blocks dropped (0x40D) %u\n",
                 U(s.waitNotices), U(s.blockChanges), U(s.waitFailures), U(s.blocksDropped));
    std::fprintf(stderr, "quillon-run: GetDelayTmCnt %u reads waited, %u s\n", U(s.delayWaits), U(s.delaySeconds));
}

// With --url, a line a second while the program runs: what is being fetched,
// from where, what has come, and the reads that waited. Printed only when
// something changed.
class HttpProgress {
public:
    HttpProgress(const AgentSummary *shared, const std::string &origin) : shared_(shared), origin_(origin) { }
    void Show(DWORD ms)
    {
        AgentSummary s;
        if (!ReadSummary(shared_, s) || !s.http)
            return;
        std::string fetching = "nothing";
        if (s.fetchingCount > 0)
            fetching = "block " + std::to_string(U(s.fetching)) +
                       (s.fetchingCount > 1 ? " and " + std::to_string(U(s.fetchingCount) - 1) + " more" : "");
        char line[512];
        std::snprintf(line, sizeof line,
                      "fetching %s from %s; %u of %u blocks stored, %s received, %u requests, %u retries, "
                      "%u refetches; waits %u (0x40A), %u reads waited %u s",
                      fetching.c_str(), origin_.c_str(), U(s.blocksStored), U(s.blocks),
                      testhost::MiBText(U(s.bytesReceived)).c_str(), U(s.requests), U(s.retries), U(s.refetches),
                      U(s.waitNotices), U(s.delayWaits), U(s.delaySeconds));
        if (last_ == line)
            return;
        last_ = line;
        std::fprintf(stderr, "quillon-run: %5.1f s %s\n", ms / 1000.0, line);
        std::fflush(stderr);
    }

private:
    const AgentSummary *shared_;
    std::string origin_;
    std::string last_;
};

// Makes a handle of this process inheritable, so that the program shares it.
HANDLE Inheritable(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

struct RunDirectory {
    std::string dir;
    bool keep = false;
    ~RunDirectory()
    {
        if (!dir.empty() && !keep)
            testhost::RemoveTree(dir);
    }
};

std::wstring Widened(const std::string &text)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> wide(static_cast<size_t>(n > 0 ? n : 1));
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
    return wide.data();
}

struct Child {
    PROCESS_INFORMATION pi = {};
    ~Child()
    {
        if (pi.hThread)
            CloseHandle(pi.hThread);
        if (pi.hProcess)
            CloseHandle(pi.hProcess);
    }
};

const WORD kOwnMachine = sizeof(void *) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;

const char *KindName(WORD machine)
{
    return machine == IMAGE_FILE_MACHINE_AMD64 ? "64-bit" : "32-bit";
}

// The machine named in the PE header of the program CreateProcess would start
// and its full path (found as SearchPath finds it: this program's directory, the current one,
// the system's, PATH); 0 when the file is not found or is no PE image.
WORD ProgramMachine(const std::string &program, std::string *found)
{
    char path[MAX_PATH];
    const DWORD n = SearchPathA(nullptr, program.c_str(), ".exe", MAX_PATH, path, nullptr);
    if (n == 0 || n >= MAX_PATH)
        return 0;
    *found = path;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    uint8_t head[1024];
    DWORD got = 0;
    const bool read = ReadFile(f, head, sizeof head, &got, nullptr);
    CloseHandle(f);
    if (!read || got < 0x40 || head[0] != 'M' || head[1] != 'Z')
        return 0;
    uint32_t nt = 0;
    std::memcpy(&nt, head + 0x3C, 4);
    if (nt > got - 6 || std::memcmp(head + nt, "PE\0\0", 4) != 0)
        return 0;
    WORD machine = 0;
    std::memcpy(&machine, head + nt + 4, 2);
    return machine;
}

// Where the other kind's quillon-run may be, beside its agent and quillon.dll:
// the sibling build directory (build/win/bin and build/win64/bin) and the
// installed layout (PREFIX/x86/bin and PREFIX/x64/bin).
std::vector<std::string> OtherKindDirectories(const std::string &exeDir)
{
    const bool own64 = kOwnMachine == IMAGE_FILE_MACHINE_AMD64;
    return {exeDir + (own64 ? "..\\..\\win\\bin\\" : "..\\..\\win64\\bin\\"),
            exeDir + (own64 ? "..\\..\\x86\\bin\\" : "..\\..\\x64\\bin\\")};
}

bool HasRunFiles(const std::string &dir)
{
    return FileExists(dir + "quillon-run.exe") && FileExists(dir + kAgentDll) && FileExists(dir + "quillon.dll");
}

// This process's arguments, kept for the other kind's quillon-run.
std::vector<std::string> g_arguments;

// Set in the environment of the other kind's quillon-run, which then never
// hands the program on again.
const char kEnvHandedOn[] = "QUILLON_RUN_HANDED_ON";

// Runs the other kind's quillon-run with this command line; its exit code.
int RunOtherKind(const RunOptions &o, WORD machine, const std::string &programPath, const std::string &exeDir)
{
    if (GetEnvironmentVariableA(kEnvHandedOn, nullptr, 0) != 0)
        return Fail(o.program + " is a " + KindName(machine) +
                    " program, and this quillon-run was handed it by one of that kind");
    std::string tried;
    for (const std::string &dir : OtherKindDirectories(exeDir)) {
        if (!HasRunFiles(dir)) {
            tried += (tried.empty() ? "" : ", ") + dir;
            continue;
        }
        std::fprintf(stderr, "quillon-run: %s is a %s program: running it with %squillon-run.exe\n", o.program.c_str(),
                     KindName(machine), dir.c_str());
        std::fflush(stderr);
        // The same arguments, the program by the path found here: the other
        // quillon-run's own directory must not change which program it is.
        std::string commandLine = QuoteArgument(dir + "quillon-run.exe");
        const size_t programAt = g_arguments.size() - o.args.size() - 1;
        for (size_t i = 0; i < g_arguments.size(); ++i)
            commandLine += " " + QuoteArgument(i == programAt ? programPath : g_arguments[i]);
        SetEnvironmentVariableA(kEnvHandedOn, "1");
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = Inheritable(STD_INPUT_HANDLE);
        si.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
        si.hStdError = Inheritable(STD_ERROR_HANDLE);
        Child other;
        if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &other.pi))
            return Fail("cannot start " + dir + "quillon-run.exe (error " + std::to_string(GetLastError()) + ")");
        WaitForSingleObject(other.pi.hProcess, INFINITE);
        DWORD exitCode = kToolFailed;
        GetExitCodeProcess(other.pi.hProcess, &exitCode);
        return static_cast<int>(exitCode);
    }
    return Fail(o.program + " is a " + KindName(machine) + " program; the " + KindName(machine) + " quillon-run.exe, " +
                kAgentDll + " and quillon.dll it needs are in none of: " + tried);
}

int Run(const RunOptions &o)
{
    const std::string exeDir = ExeDirectory();
    std::string programPath;
    const WORD machine = ProgramMachine(o.program, &programPath);
    if ((machine == IMAGE_FILE_MACHINE_I386 || machine == IMAGE_FILE_MACHINE_AMD64) && machine != kOwnMachine)
        return RunOtherKind(o, machine, programPath, exeDir);
    const std::string agentPath = exeDir + kAgentDll;
    if (!FileExists(agentPath) || !FileExists(exeDir + "quillon.dll"))
        return Fail("the agent " + agentPath + " or quillon.dll beside it is missing");
    RunDirectory run;
    run.keep = o.keep;
    run.dir = testhost::MakeTempDir("run");
    const std::string root = run.dir + "\\root", pgf = run.dir + "\\pgf";
    if (!CreateDirectoryA(root.c_str(), nullptr) || !CreateDirectoryA(pgf.c_str(), nullptr))
        return Fail("cannot create the run directory " + run.dir);
    // The agent makes the content of a media file; the player path, named by
    // the content ID, must be known before the program's command line is.
    // With --url the block-info file comes from the origin (or a file) and
    // quillon-run puts it under the root itself.
    std::string id, error;
    uint64_t mediaSize = 0;
    httpengine::OriginContent origin;
    if (!o.url.empty()) {
        httpengine::HttpSession session;
        httpengine::OriginUrl url;
        if (!httpengine::ParseOriginUrl(o.url, url, &error) || !session.Open(&error) ||
            !httpengine::MakeOriginContent(session, o.url, o.bif, root, origin, &error))
            return Fail("cannot make the content: " + error);
        id = origin.id;
        mediaSize = origin.mediaSize;
    } else {
        if (!FileExists(o.source))
            return Fail("no media file " + o.source);
        WIN32_FILE_ATTRIBUTE_DATA media;
        if (!GetFileAttributesExA(o.source.c_str(), GetFileExInfoStandard, &media))
            return Fail("cannot read the size of " + o.source);
        mediaSize = (static_cast<uint64_t>(media.nFileSizeHigh) << 32) | media.nFileSizeLow;
        if (!quillon::ContentIdOfMediaFile(o.source, id, &error))
            return Fail("cannot read " + o.source + ": " + error);
    }
    // The player's placeholder has the media's size unless told otherwise, so
    // that the directory shows the virtual file's size.
    const uint64_t placeholder = o.placeholder >= 0 ? static_cast<uint64_t>(o.placeholder) : mediaSize;
    // The page file goes to the run's own directory, never to a drive's root.
    testhost::ScopedWindowsIni pgfPath("lmnetwork.ini", "vodnet", "pgfpath", pgf);
    testhost::ContentPaths paths;
    testhost::SetContentPaths(root, id, testhost::PlayerExtension(o.url.empty() ? o.source : o.url), paths);
    if (!o.url.empty() && !testhost::MakeSizedPlaceholder(paths.playerPath, placeholder))
        return Fail("cannot create the placeholder " + paths.playerPath);

    // The agent's record, and the settings in the environment the program inherits.
    char mappingName[96];
    std::snprintf(mappingName, sizeof mappingName, "Local\\quillon-run-%lu-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long>(GetTickCount()));
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(AgentSummary), mappingName);
    if (mapping == nullptr)
        return Fail("cannot create the summary mapping");
    AgentSummary *shared =
        static_cast<AgentSummary *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(AgentSummary)));
    if (shared == nullptr) {
        CloseHandle(mapping);
        return Fail("cannot map the summary");
    }
    std::memset(shared, 0, sizeof *shared);
    char number[64];
    SetEnvironmentVariableA(kEnvSummary, mappingName);
    SetEnvironmentVariableA(kEnvRoot, root.c_str());
    SetEnvironmentVariableA(kEnvSource, o.source.c_str());
    SetEnvironmentVariableA(kEnvContentId, id.c_str());
    std::snprintf(number, sizeof number, "%.0f", o.rate);
    SetEnvironmentVariableA(kEnvRate, number);
    std::snprintf(number, sizeof number, "%u", o.latencyMs);
    SetEnvironmentVariableA(kEnvLatency, number);
    std::snprintf(number, sizeof number, "%.6f", o.loss);
    SetEnvironmentVariableA(kEnvLoss, number);
    std::snprintf(number, sizeof number, "%u", o.seed);
    SetEnvironmentVariableA(kEnvSeed, number);
    SetEnvironmentVariableA(kEnvCrc, o.crc ? "1" : "0");
    std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(placeholder));
    SetEnvironmentVariableA(kEnvPlaceholder, number);
    if (!o.url.empty()) {
        SetEnvironmentVariableA(kEnvUrl, o.url.c_str());
        std::snprintf(number, sizeof number, "%u", origin.mediaSize);
        SetEnvironmentVariableA(kEnvMediaSize, number);
        std::string hash;
        for (uint8_t b : origin.fileHash) {
            std::snprintf(number, sizeof number, "%02x", b);
            hash += number;
        }
        SetEnvironmentVariableA(kEnvFileHash, hash.c_str());
        std::snprintf(number, sizeof number, "%u", o.connections);
        SetEnvironmentVariableA(kEnvConnections, number);
        std::snprintf(number, sizeof number, "%u", o.aheadBlocks);
        SetEnvironmentVariableA(kEnvAhead, number);
    }

    // A player file of a name of its own: the agent makes it beside the
    // placeholder, and the program gets its path in a wide command line.
    std::wstring namedPath;
    if (!o.name.empty()) {
        namedPath = Widened(paths.dir) + L"\\" + o.name;
        SetEnvironmentVariableW(kEnvName, o.name.c_str());
    } else {
        SetEnvironmentVariableW(kEnvName, nullptr);
    }
    std::fprintf(stderr, "quillon-run: player path %s\n",
                 namedPath.empty() ? paths.playerPath.c_str() : (paths.dir + "\\<--name>").c_str());
    std::fprintf(stderr, "quillon-run: placeholder %llu bytes\n", static_cast<unsigned long long>(placeholder));
    if (!o.url.empty())
        std::fprintf(stderr,
                     "quillon-run: origin %s, %u connections, read-ahead %u blocks; media %llu bytes in %u blocks, "
                     "block-info file from %s\n",
                     o.url.c_str(), o.connections, o.aheadBlocks, static_cast<unsigned long long>(mediaSize),
                     origin.blocks, origin.bifFrom.c_str());
    else
        std::fprintf(stderr, "quillon-run: download %s/s, latency %u ms, loss %.1f%%\n",
                     o.rate > 0 ? testhost::MiBText(o.rate).c_str() : "unlimited", o.latencyMs, o.loss * 100);
    const char kNamedMarker[] = "\x01quillon-run-named-path\x01";
    std::string commandLine = BuildCommandLine(o.program, o.args, namedPath.empty() ? paths.playerPath : kNamedMarker);
    std::wstring wideCommandLine;
    if (!namedPath.empty()) {
        wideCommandLine = Widened(commandLine);
        const std::wstring marker = Widened(kNamedMarker);
        const std::wstring shown = namedPath.find(L' ') != std::wstring::npos ? L"\"" + namedPath + L"\"" : namedPath;
        for (size_t at = wideCommandLine.find(marker); at != std::wstring::npos;
             at = wideCommandLine.find(marker, at + shown.size()))
            wideCommandLine.replace(at, marker.size(), shown);
    }
    std::fflush(stdout);
    std::fflush(stderr);

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = Inheritable(STD_INPUT_HANDLE);
    si.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
    si.hStdError = Inheritable(STD_ERROR_HANDLE);
    Child child;
    // The A form would turn characters the code page has not into '?'.
    STARTUPINFOW siw = {};
    siw.cb = sizeof siw;
    siw.dwFlags = si.dwFlags;
    siw.hStdInput = si.hStdInput;
    siw.hStdOutput = si.hStdOutput;
    siw.hStdError = si.hStdError;
    const BOOL created = namedPath.empty() ? CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE,
                                                            CREATE_SUSPENDED, nullptr, nullptr, &si, &child.pi)
                                           : CreateProcessW(nullptr, &wideCommandLine[0], nullptr, nullptr, TRUE,
                                                            CREATE_SUSPENDED, nullptr, nullptr, &siw, &child.pi);
    if (!created)
        return Fail("cannot start " + o.program + " (error " + std::to_string(GetLastError()) + ")");

    // The agent first, then the program.
    const DWORD start = GetTickCount();
    uintptr_t base = 0;
    DWORD started = 0;
    bool ok = LoadRemoteLibrary(child.pi.hProcess, agentPath, 60000, &base, &error) &&
              CallRemoteExport(child.pi.hProcess, base, kAgentStartExport, 600000, &started, &error);
    if (!ok || started != 0) {
        AgentSummary s;
        if (ok)
            error = ReadSummary(shared, s) && s.message[0]
                        ? s.message
                        : "the agent's start ended with code " + std::to_string(started);
        TerminateProcess(child.pi.hProcess, kToolFailed);
        WaitForSingleObject(child.pi.hProcess, 10000);
        UnmapViewOfFile(shared);
        CloseHandle(mapping);
        return Fail("the agent did not start: " + error);
    }
    std::fprintf(stderr, "quillon-run: the library serves content %s; the program starts (%.1f s to set up)\n",
                 id.c_str(), (GetTickCount() - start) / 1000.0);
    std::fflush(stderr);
    const DWORD resumed = GetTickCount();
    ResumeThread(child.pi.hThread);
    if (o.url.empty()) {
        WaitForSingleObject(child.pi.hProcess, INFINITE);
    } else {
        httpengine::OriginUrl url;
        httpengine::ParseOriginUrl(o.url, url, nullptr);
        HttpProgress progress(shared, httpengine::HostAndPort(url));
        while (WaitForSingleObject(child.pi.hProcess, 1000) == WAIT_TIMEOUT)
            progress.Show(GetTickCount() - resumed);
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(child.pi.hProcess, &exitCode);
    const DWORD runMs = GetTickCount() - resumed;

    AgentSummary s;
    const bool haveSummary = ReadSummary(shared, s);
    UnmapViewOfFile(shared);
    CloseHandle(mapping);
    std::fflush(stdout);
    if (!haveSummary)
        std::fprintf(stderr, "quillon-run: the agent left no summary\n");
    else
        PrintSummary(s, id, exitCode, runMs);
    if (o.keep)
        std::fprintf(stderr, "quillon-run: kept %s\n", run.dir.c_str());
    return static_cast<int>(exitCode);
}

}  // namespace

int main(int argc, char **argv)
{
    RunOptions options;
    std::string error;
    g_arguments.assign(argv + 1, argv + argc);
    if (!ParseRunOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "quillon-run: %s\nRun \"quillon-run --help\" for the usage.\n", error.c_str());
        return kBadArguments;
    }
    if (options.help) {
        std::printf("%s", kRunUsage);
        return 0;
    }
    if (options.version) {
        std::printf("quillon-run %s\n", QUILLON_VERSION_TEXT);
        return 0;
    }
    return Run(options);
}

// Another program's object under a name the library uses for its shared
// objects. A host process (named_object_host.exe, run from a directory of its
// own with the diagnostic logs on) loads, starts and stops the library and ends
// with its own exit code; the page file is neither used nor changed, and the
// reason is logged. Once the object is gone the stored block is served again.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "host_support.h"

namespace {

const char kEventName[] = "Global\\LmrdsMMFWriteEvent";
const char kOwnerName[] = "Global\\LmrdsMMFWriteOwner";
const char kMapName[] = "Global\\5cdf62cc-8fec-4e19-9a6e-b8b8b4612e3d";

enum class Kind { kMutex, kSemaphore, kEvent, kSmallMapping, kHeaderOnlyMapping };

// An object of another program under the name, held as such a program would.
// A header-only mapping is 4 KiB of no file that starts with header.
HANDLE Squat(const char *name, Kind kind, const std::string &header)
{
    switch (kind) {
    case Kind::kMutex:
        return CreateMutexA(nullptr, TRUE, name);
    case Kind::kSemaphore:
        return CreateSemaphoreA(nullptr, 0, 1, name);
    case Kind::kEvent:
        return CreateEventA(nullptr, TRUE, FALSE, name);
    case Kind::kSmallMapping:
        return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    case Kind::kHeaderOnlyMapping: {
        HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
        const DWORD error = GetLastError();
        void *view = m ? MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 4096) : nullptr;
        if (view) {
            std::memcpy(view, header.data(), header.size());
            UnmapViewOfFile(view);
        }
        SetLastError(error);
        return m;
    }
    }
    return nullptr;
}

std::string ProgramDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    return s.substr(0, s.rfind('\\'));
}

std::string ReadAll(const std::string &path, size_t limit = 0)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str();
    return limit && all.size() > limit ? all.substr(0, limit) : all;
}

// One host's surroundings: its own executable directory (the host program, the
// library and "open_hook_log" on), a root, a page file directory under
// "pgfpath", and a plain file the host reads.
class HostSetting {
public:
    HostSetting()
    {
        exeDir = testhost::MakeTempDir("named-exe");
        root = testhost::MakeTempDir("named-root");
        pgf = root + "-pgf";
        CreateDirectoryA(pgf.c_str(), nullptr);
        pgfPath.reset(new testhost::ScopedWindowsIni("lmnetwork.ini", "vodnet", "pgfpath", pgf));
        for (const char *file : {"named_object_host.exe", "quillon.dll"})
            EXPECT_TRUE(CopyFileA((ProgramDir() + "\\" + file).c_str(), (exeDir + "\\" + file).c_str(), FALSE));
        std::ofstream(exeDir + "\\lmrcdn_config.ini", std::ios::binary) << "[debug]\r\nopen_hook_log=1\r\n";
        const std::vector<uint8_t> plain = testhost::MediaBytes(100000, 5);
        std::ofstream(PlainFile(), std::ios::binary).write(reinterpret_cast<const char *>(plain.data()), plain.size());
    }
    ~HostSetting()
    {
        pgfPath.reset();
        testhost::RemoveTree(exeDir);
        testhost::RemoveTree(root);
        testhost::RemoveTree(pgf);
    }

    std::string PlainFile() const { return exeDir + "\\plain.bin"; }
    std::string PageFile() const { return pgf + "\\lmrds.pgf"; }
    std::string Log() const { return ReadAll(exeDir + "\\PageFile.log"); }

    // Runs the host in a mode; its exit code, or 0xDEAD when it had to be ended.
    DWORD RunHost(const char *mode)
    {
        std::string command =
            "\"" + exeDir + "\\named_object_host.exe\" " + mode + " \"" + root + "\" \"" + PlainFile() + "\"";
        std::vector<char> line(command.begin(), command.end());
        line.push_back(0);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        // Under a heavily loaded Wine a process start now and then fails
        // outright; the host is started again then, at most twice, and the
        // failure is reported with the system's error.
        bool started = false;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, exeDir.c_str(), &si,
                                     &pi) != FALSE;
            if (!started)
                std::printf("starting the host failed with error %lu\n", GetLastError());
        }
        if (!started)
            return 0xBAD;
        CloseHandle(pi.hThread);
        DWORD code = 0xDEAD;
        if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(pi.hProcess, &code);
        } else {
            TerminateProcess(pi.hProcess, 0xDEAD);
            WaitForSingleObject(pi.hProcess, 10000);
        }
        CloseHandle(pi.hProcess);
        return code;
    }

    std::string exeDir, root, pgf;
    std::unique_ptr<testhost::ScopedWindowsIni> pgfPath;
};

}  // namespace

TEST(NamedObjects, AnotherProgramsObjectUnderALibraryNameLeavesTheHostAndThePageFileAlone)
{
    const struct {
        const char *what;
        const char *name;
        Kind kind;
    } cases[] = {
        {"a mutex under the write-protect event's name", kEventName, Kind::kMutex},
        {"a semaphore under the write-protect event's name", kEventName, Kind::kSemaphore},
        {"an event under its owner mutex's name", kOwnerName, Kind::kEvent},
        {"a mutex under the page file mapping's name", kMapName, Kind::kMutex},
        {"a 4 KiB mapping of no file under the page file mapping's name", kMapName, Kind::kSmallMapping},
        {"a 4 KiB mapping holding the page file's header under the mapping's name", kMapName, Kind::kHeaderOnlyMapping},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HostSetting host;
        ASSERT_EQ(host.RunHost("store"), 7u) << "block 0 stored with nothing in the way";
        const std::string header = ReadAll(host.PageFile(), 1836);
        ASSERT_EQ(header.size(), 1836u);

        HANDLE squatter = Squat(c.name, c.kind, header);
        ASSERT_NE(squatter, nullptr);
        ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the name was not free";
        // 0 is what the host's process ended with when the library ended it.
        EXPECT_EQ(host.RunHost("cut-off"), 7u) << "the host must end by itself with its own exit code";
        EXPECT_TRUE(ReadAll(host.PageFile(), 1836) == header) << "the page file's header was changed";
        EXPECT_NE(host.Log().find(c.name), std::string::npos) << "not logged:\n" << host.Log();

        CloseHandle(squatter);
        EXPECT_EQ(host.RunHost("serve"), 7u) << "the stored block is served once the name is free";
    }
}

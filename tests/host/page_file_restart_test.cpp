// A host that stops the library, deletes the page file and starts it again with
// another "pgfpath", all in one process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "host_support.h"

namespace {

constexpr uint32_t kBlock = 2097152;
constexpr uint32_t kPiece = 16384;

std::string ProgramDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    return s.substr(0, s.rfind('\\'));
}

// Runs quillon-pgf.exe (beside this program) on a page file; its exit code, and
// what it printed in out.
int RunPgf(const std::string &args, std::string &out)
{
    const std::string command = "\"" + ProgramDir() + "\\quillon-pgf.exe\" " + args;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    out.clear();
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got != 0)
        out.append(buf, got);
    CloseHandle(readEnd);
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

// Not inlined: the calls must go through this program's import table as it is
// after each start.
__attribute__((noinline)) BOOL StoreBlock0(const testhost::Content &content)
{
    HANDLE engine = CreateFileA(content.blockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (engine == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOL ok = TRUE;
    for (uint32_t at = 0; at < kBlock; at += kPiece) {
        SetFilePointer(engine, static_cast<LONG>(at), nullptr, FILE_BEGIN);
        DWORD n = 0;
        ok = WriteFile(engine, content.media.data() + at, kPiece, &n, nullptr);
    }
    CloseHandle(engine);
    return ok;
}

// A player's read of block 0, whole; true when it equals the media.
__attribute__((noinline)) bool PlayerReadsBlock0(const testhost::Content &content)
{
    HANDLE player = CreateFileA(content.playerPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (player == INVALID_HANDLE_VALUE)
        return false;
    std::vector<uint8_t> bytes(kBlock);
    DWORD got = 0;
    const BOOL ok = ReadFile(player, bytes.data(), kBlock, &got, nullptr);
    CloseHandle(player);
    return ok && got == kBlock && std::memcmp(bytes.data(), content.media.data(), kBlock) == 0;
}

}  // namespace

TEST(PageFileRestart, AStoppedLibraryLetsGoOfThePageFileAndTheNextStartReadsPgfpathAgain)
{
    testhost::Library lib;
    ASSERT_TRUE(lib.Load());
    const std::string root = testhost::MakeTempDir("restart");
    const std::string first = root + "-pgf1", second = root + "-pgf2";
    CreateDirectoryA(first.c_str(), nullptr);
    CreateDirectoryA(second.c_str(), nullptr);
    testhost::Content content;
    ASSERT_TRUE(testhost::MakeContent(root, 5000000, 41, true, content));

    {
        testhost::ScopedWindowsIni pgfpath("lmnetwork.ini", "vodnet", "pgfpath", first);
        lib.InitialRootDir(root.c_str());
        ASSERT_TRUE(StoreBlock0(content));
        lib.Uninitial();
    }
    const std::string old = first + "\\lmrds.pgf";
    SetLastError(0);
    EXPECT_TRUE(DeleteFileA(old.c_str())) << "error " << GetLastError() << ": the page file is still open";

    {
        testhost::ScopedWindowsIni pgfpath("lmnetwork.ini", "vodnet", "pgfpath", second);
        lib.InitialRootDir(root.c_str());
        EXPECT_TRUE(StoreBlock0(content));
        // The block is out of memory once stored: the player reads it from the page file.
        EXPECT_TRUE(PlayerReadsBlock0(content));
        lib.Uninitial();
    }
    EXPECT_EQ(GetFileAttributesA(old.c_str()), INVALID_FILE_ATTRIBUTES) << "the old page file was made again";
    std::string shown;
    EXPECT_EQ(RunPgf("--verify \"" + root + "\" --no-slots \"" + second + "\\lmrds.pgf\"", shown), 0) << shown;
    EXPECT_NE(shown.find(content.id + "  1 of 3 blocks stored"), std::string::npos) << shown;

    testhost::RemoveTree(root);
    testhost::RemoveTree(first);
    testhost::RemoveTree(second);
}

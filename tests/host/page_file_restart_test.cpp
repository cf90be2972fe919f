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
#include "process_capture.h"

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
    const runtest::Captured run = runtest::RunCapture("\"" + ProgramDir() + "\\quillon-pgf.exe\" " + args, 60000);
    out = run.output;
    return run.started && run.finished ? int(run.exitCode) : -1;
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

// Any virtual read of block 0, whole, through path: a player's, or a download
// engine's (a generated handle when no real file is at path). True when the read
// succeeded, with the bytes in out.
__attribute__((noinline)) bool ReadBlock0(const std::string &path, bool engine, std::vector<uint8_t> &out)
{
    HANDLE h = CreateFileA(path.c_str(), engine ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    out.assign(kBlock, 0);
    DWORD got = 0;
    const BOOL ok = ReadFile(h, out.data(), kBlock, &got, nullptr);
    CloseHandle(h);
    return ok && got == kBlock;
}

// Flips three bytes of block 0's data where it lies in a fresh page file
// (slot 0, at 1836), inside the first sample of the sampled hash. False when
// slot 0 does not hold block 0.
bool DamageBlock0(const std::string &pageFile)
{
    HANDLE f = CreateFileA(pageFile.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    auto at = [&](uint32_t offset, void *bytes, DWORD n, bool write) {
        DWORD done = 0;
        return SetFilePointer(f, LONG(offset), nullptr, FILE_BEGIN) == offset &&
               (write ? WriteFile(f, bytes, n, &done, nullptr) : ReadFile(f, bytes, n, &done, nullptr)) && done == n;
    };
    const uint32_t slot = 1836, data = slot + 1616 + 16000;
    uint8_t header[64] = {}, bytes[3] = {};
    uint32_t block = 1;
    bool ok = at(slot, header, sizeof header, false) && std::memcmp(header, ".PBF", 4) == 0 &&
              at(slot + 60, &block, sizeof block, false) && block == 0 && at(data, bytes, sizeof bytes, false);
    for (uint8_t &b : bytes)
        b ^= 0xFF;
    ok = ok && at(data, bytes, sizeof bytes, true);
    CloseHandle(f);
    return ok;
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

// A block stored in one session and damaged on disk before the next: whoever
// reads it first in the next session, its bytes are never served; the read
// treats it as missing (a player asks the host for it), and the engine's next
// write of it stores it again. A rewrite that comes before any read stores it
// again too.
TEST(PageFileRestart, ABlockDamagedOnDiskBetweenSessionsIsNeverServedAndIsStoredAgain)
{
    enum First { kPlayer, kEngineGenerated, kEngineReal, kRewrite };
    struct Case {
        const char *what;
        bool crc;  // block-info file with CRCs; else blocks are checked by hash
        First first;
    };
    const Case cases[] = {{"player reads, CRC", true, kPlayer},
                          {"player reads, hash", false, kPlayer},
                          {"engine with a generated handle reads, CRC", true, kEngineGenerated},
                          {"engine on a real file reads, hash", false, kEngineReal},
                          {"engine rewrites before any read, CRC", true, kRewrite},
                          {"engine rewrites before any read, hash", false, kRewrite}};
    testhost::Library lib;
    ASSERT_TRUE(lib.Load());
    uint32_t seed = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = testhost::MakeTempDir("damaged");
        testhost::ScopedPageFileDir pgf("damaged-pgf");
        const std::string pageFile = pgf.Dir() + "\\lmrds.pgf";
        testhost::Content content;
        ASSERT_TRUE(testhost::MakeContent(root, 5000000, seed++, c.crc, content));
        if (c.first == kEngineReal) {
            ASSERT_TRUE(testhost::MakePlaceholder(content.blockPath));
        }

        lib.InitialRootDir(root.c_str());
        ASSERT_TRUE(StoreBlock0(content));
        lib.Uninitial();
        ASSERT_TRUE(DamageBlock0(pageFile));

        testhost::Receiver receiver;
        lib.InitialRootDir(root.c_str());
        EXPECT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, receiver.Id()));
        lib.SetQuitFlag(1);  // a player's read of missing data fails at once
        std::vector<uint8_t> got;
        if (c.first != kRewrite) {
            const bool engine = c.first != kPlayer;
            const bool served = ReadBlock0(engine ? content.blockPath : content.playerPath, engine, got);
            EXPECT_FALSE(served) << (got == std::vector<uint8_t>(content.media.begin(), content.media.begin() + kBlock)
                                         ? "good bytes"
                                         : "damaged bytes served");
            if (c.first == kPlayer) {
                EXPECT_TRUE(receiver.WaitFor(1, 5000)) << "the host was not asked for the block";
                for (const testhost::Received &notice : receiver.Messages()) {
                    EXPECT_EQ(QUILLON_MSG_WAIT_NOTICE, notice.id);
                    EXPECT_EQ(content.id, notice.noticeId);
                    EXPECT_EQ(0u, notice.noticeOffset);
                }
            }
        }
        EXPECT_TRUE(StoreBlock0(content));
        EXPECT_TRUE(ReadBlock0(content.playerPath, false, got));
        EXPECT_TRUE(std::memcmp(got.data(), content.media.data(), kBlock) == 0) << "the damage stayed";
        lib.SetQuitFlag(0);
        lib.Uninitial();

        std::string shown;
        EXPECT_EQ(0, RunPgf("--verify \"" + root + "\" --no-slots \"" + pageFile + "\"", shown)) << shown;
        EXPECT_NE(shown.find(content.id + "  1 of 3 blocks stored"), std::string::npos) << shown;
        testhost::RemoveTree(root);
    }
}

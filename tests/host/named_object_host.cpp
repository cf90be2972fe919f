// A host process for the named-object tests: loads quillon.dll from its own
// directory, starts it on ROOT with one content, does what MODE says through
// plain file calls, stops it and exits with 7. Any other exit code names the
// step that went wrong (printed too); 0 would be the library ending the process.
//
//   named_object_host store   ROOT PLAIN   block 0 of the content is stored
//   named_object_host cut-off ROOT PLAIN   the page file cannot be used: the
//       scan deletes nothing, PLAIN reads right, a store fails and keeps its
//       block in memory, stored blocks are not served
//   named_object_host serve   ROOT PLAIN   block 0 is served from the page file
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "host_support.h"

namespace {

constexpr uint32_t kBlock = 2097152;
constexpr uint32_t kPiece = 16384;
constexpr uint32_t kMediaSize = 5000000;  // three blocks
constexpr uint32_t kSeed = 31;

int Fail(int code, const char *what)
{
    std::printf("named_object_host: %s (exit %d)\n", what, code);
    std::fflush(stdout);
    return code;
}

// Writes block b piece by piece through a download-engine handle; the result of
// the last write, which completes the block and stores it.
BOOL WriteBlock(HANDLE engine, const std::vector<uint8_t> &media, uint32_t b)
{
    BOOL ok = TRUE;
    const uint32_t end = std::min<uint32_t>(kMediaSize, (b + 1) * kBlock);
    for (uint32_t at = b * kBlock; at < end; at += kPiece) {
        const uint32_t n = std::min<uint32_t>(kPiece, end - at);
        SetFilePointer(engine, static_cast<LONG>(at), nullptr, FILE_BEGIN);
        DWORD written = 0;
        ok = WriteFile(engine, media.data() + at, n, &written, nullptr);
    }
    return ok;
}

bool ReadAt(HANDLE h, uint32_t at, std::vector<uint8_t> &out, DWORD &error)
{
    SetFilePointer(h, static_cast<LONG>(at), nullptr, FILE_BEGIN);
    DWORD got = 0;
    SetLastError(0);
    const BOOL ok = ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    error = GetLastError();
    return ok && got == out.size();
}

struct PlayerRead {
    HANDLE file;
    uint32_t at;
    std::vector<uint8_t> bytes;
    bool ok = false;
    DWORD error = 0;
};

DWORD WINAPI RunPlayerRead(void *p)
{
    auto *r = static_cast<PlayerRead *>(p);
    r->ok = ReadAt(r->file, r->at, r->bytes, r->error);
    return 0;
}

// A player's read of n bytes at `at`. A read that waits for data (a 0x40A
// notice reaches the receiver) is ended with the quit flag rather than left to
// wait out its 30 seconds; waited tells.
bool ReadAsPlayer(testhost::Library &lib, testhost::Receiver &receiver, const std::string &path, uint32_t at,
                  uint32_t n, PlayerRead &read, bool &waited)
{
    read.file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (read.file == INVALID_HANDLE_VALUE)
        return false;
    read.at = at;
    read.bytes.assign(n, 0);
    const size_t noticesBefore = receiver.Messages().size();
    HANDLE t = CreateThread(nullptr, 0, RunPlayerRead, &read, 0, nullptr);
    waited = false;
    for (int i = 0; i < 600 && WaitForSingleObject(t, 100) == WAIT_TIMEOUT; ++i) {
        const std::vector<testhost::Received> got = receiver.Messages();
        for (size_t k = noticesBefore; k < got.size() && !waited; ++k)
            waited = got[k].id == QUILLON_MSG_WAIT_NOTICE;
        if (waited) {
            lib.SetQuitFlag(1);
            break;
        }
    }
    const bool ended = WaitForSingleObject(t, 20000) == WAIT_OBJECT_0;
    lib.SetQuitFlag(0);
    CloseHandle(t);
    CloseHandle(read.file);
    return ended;
}

bool Equal(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &media, uint32_t at)
{
    return std::memcmp(bytes.data(), media.data() + at, bytes.size()) == 0;
}

int CutOff(testhost::Library &lib, testhost::Receiver &receiver, const testhost::Content &content,
           const std::string &plain)
{
    // The scan finds no usable page file: it must not take that for an empty
    // one. With nothing to report it posts nothing; its thread's end tells.
    const std::set<DWORD> before = testhost::ProcessThreads();
    if (!lib.RegMessageRecv(WM_LOCALBITSETCHECKCOMPLETE, receiver.Id()))
        return Fail(30, "registration for 0x40C refused");
    for (DWORD id : testhost::NewThreads(before)) {
        HANDLE t = OpenThread(SYNCHRONIZE, FALSE, id);
        const bool ended = t == nullptr || WaitForSingleObject(t, 30000) == WAIT_OBJECT_0;
        if (t)
            CloseHandle(t);
        if (!ended)
            return Fail(31, "the scan did not end");
    }
    if (GetFileAttributesA((content.dir + "\\bif.bif").c_str()) == INVALID_FILE_ATTRIBUTES)
        return Fail(32, "the scan deleted the content");

    // A plain file reads right through the started library.
    HANDLE f = CreateFileA(plain.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint8_t> bytes(100000);
    DWORD error = 0;
    const bool read = f != INVALID_HANDLE_VALUE && ReadAt(f, 0, bytes, error);
    if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
    if (!read || bytes != testhost::MediaBytes(100000, 5))
        return Fail(33, "the plain file did not read right");

    // A store fails cleanly: the write that completes block 1 fails, and the
    // block stays in memory, whole.
    HANDLE engine = CreateFileA(content.blockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (engine == INVALID_HANDLE_VALUE)
        return Fail(34, "the download engine's open failed");
    const BOOL stored = WriteBlock(engine, content.media, 1);
    std::vector<uint8_t> block(kBlock);
    const bool inMemory = ReadAt(engine, kBlock, block, error) && Equal(block, content.media, kBlock);
    // Block 0 lies in the page file, out of reach: not served.
    std::vector<uint8_t> stale(4096);
    const bool servedStored = ReadAt(engine, 0, stale, error);
    const DWORD staleError = error;
    CloseHandle(engine);
    if (stored)
        return Fail(35, "a store reported success");
    if (!inMemory)
        return Fail(36, "the block that was not stored is not served from memory");
    if (servedStored || staleError != ERROR_READ_FAULT)
        return Fail(37, "a download engine's read of a stored block did not fail with ERROR_READ_FAULT");

    // A player waits as for a block nobody has, and never gets the placeholder.
    PlayerRead player;
    bool waited = false;
    if (!ReadAsPlayer(lib, receiver, content.playerPath, 0, 4096, player, waited))
        return Fail(38, "the player's read did not end");
    if (!waited || player.ok || player.error != ERROR_OPERATION_ABORTED)
        return Fail(39, "the player's read of a stored block did not wait and fail");
    // The block kept in memory is the player's too.
    if (!ReadAsPlayer(lib, receiver, content.playerPath, kBlock + 100, 4096, player, waited) || !player.ok ||
        !Equal(player.bytes, content.media, kBlock + 100))
        return Fail(40, "the player's read of the block in memory failed");
    return 7;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return Fail(2, "usage: named_object_host store|cut-off|serve ROOT PLAIN");
    const std::string mode = argv[1], root = argv[2], plain = argv[3];
    testhost::Content content;
    if (!testhost::MakeContent(root, kMediaSize, kSeed, true, content))
        return Fail(3, "cannot make the content");

    testhost::Library lib;
    if (!lib.Load())
        return Fail(20, "quillon.dll did not load");
    testhost::Receiver receiver;
    lib.InitialRootDir(root.c_str());
    if (!lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, receiver.Id()))
        return Fail(21, "registration for 0x40A refused");

    int result = 7;
    if (mode == "store") {
        HANDLE engine = CreateFileA(content.blockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (engine == INVALID_HANDLE_VALUE || !WriteBlock(engine, content.media, 0))
            result = Fail(22, "block 0 was not stored");
        if (engine != INVALID_HANDLE_VALUE)
            CloseHandle(engine);
    } else if (mode == "serve") {
        PlayerRead player;
        bool waited = false;
        if (!ReadAsPlayer(lib, receiver, content.playerPath, 1000, 65536, player, waited) || !player.ok ||
            !Equal(player.bytes, content.media, 1000))
            result = Fail(23, "block 0 was not served from the page file");
    } else if (mode == "cut-off") {
        result = CutOff(lib, receiver, content, plain);
    } else {
        result = Fail(2, "unknown mode");
    }
    lib.Uninitial();
    return result;
}

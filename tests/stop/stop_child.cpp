// A host process whose player threads are waiting for data when the host stops
// the library or unloads it. Run by stop_test with one scenario:
//   uninitial            Uninitial; the handle stays open
//   free-after-closed    the player closes its handle, then Uninitial and FreeLibrary
//   free-after-open      Uninitial and FreeLibrary with the handle still open
//   free-without         FreeLibrary only; then the engine delivers the block
//   closed-behind        player handles closed through ntdll, which the hooks
//                        do not see, before and after Uninitial; their values
//                        are handed to ordinary handles
// It checks what the readers and the process see, prints one line per fault,
// and exits with kPassed when everything held. A crash shows as another code.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "host_support.h"

namespace {

const int kPassed = 42;
const int kReaders = 4;
const DWORD kReadBytes = 4096;

int g_faults = 0;

void Fault(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
    ++g_faults;
}

struct Reader {
    HANDLE file = nullptr;
    HANDLE thread = nullptr;
    BOOL ok = FALSE;
    DWORD got = 0xFFFFFFFF;
    DWORD error = 0;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kReadBytes);
};

// Each reader reads 4 KiB at position 0 of its own handle: its own record, so
// that no reader waits for another's position lock.
DWORD WINAPI ReadAtStart(void *p)
{
    Reader &r = *static_cast<Reader *>(p);
    SetFilePointer(r.file, 0, nullptr, FILE_BEGIN);
    r.ok = ReadFile(r.file, r.bytes.data(), kReadBytes, &r.got, nullptr);
    r.error = r.ok ? 0 : GetLastError();
    return 0;
}

bool ModuleLoaded()
{
    return GetModuleHandleA("quillon.dll") != nullptr;
}

// True while GetProcAddress hands out the library's ReadFile: the hooks are in
// place. Not inlined, so that the import slot is read at the call.
__attribute__((noinline)) bool HooksInstalled(HMODULE library)
{
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), "ReadFile") == GetProcAddress(library, "RF");
}

// A plain file read right through the process's own ReadFile.
bool PlainFileReadsRight(const std::string &dir)
{
    const std::string path = dir + "-plain.bin";
    const char text[] = "plain bytes, not media";
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    char back[sizeof text] = {0};
    bool ok = WriteFile(f, text, sizeof text, &n, nullptr) && n == sizeof text &&
              SetFilePointer(f, 0, nullptr, FILE_BEGIN) == 0 && ReadFile(f, back, sizeof back, &n, nullptr) &&
              n == sizeof text && std::memcmp(text, back, sizeof text) == 0;
    CloseHandle(f);
    DeleteFileA(path.c_str());
    return ok;
}

// A handle closed by ntdll's NtClose: the library is not told.
void CloseBehindTheHooks(HANDLE h)
{
    typedef LONG(NTAPI * PFN_NtClose)(HANDLE);
    static const PFN_NtClose ntClose = reinterpret_cast<PFN_NtClose>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtClose")));
    ntClose(h);
}

// Writes to and reads back h, an ordinary file's handle, at the start.
bool ReadsAndWritesRight(HANDLE h, const char *what)
{
    const char text[] = "ordinary bytes";
    char back[sizeof text] = {0};
    DWORD n = 0;
    const bool wrote = SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && WriteFile(h, text, sizeof text, &n, nullptr) &&
                       n == sizeof text;
    const DWORD writeError = GetLastError();
    const bool read = wrote && SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 &&
                      ReadFile(h, back, sizeof back, &n, nullptr) && n == sizeof text &&
                      std::memcmp(text, back, sizeof text) == 0;
    if (!read)
        Fault("%s: an ordinary handle that took a closed player handle's value fails (error %lu)", what,
              wrote ? GetLastError() : writeError);
    return read;
}

// Makes handles of the plain file until one has the value wanted; the others
// are closed again. Null when the system gave that value to none of 64.
HANDLE OrdinaryHandleWithValue(HANDLE wanted, HANDLE (*make)())
{
    std::vector<HANDLE> others;
    HANDLE found = nullptr;
    for (int i = 0; i < 64 && found == nullptr; ++i) {
        HANDLE h = make();
        if (h == INVALID_HANDLE_VALUE || h == nullptr)
            break;
        if (h == wanted)
            found = h;
        else
            others.push_back(h);
    }
    for (HANDLE h : others)
        CloseHandle(h);
    return found;
}

std::string g_plainPath;
std::string g_playerPath;
HANDLE g_plain = INVALID_HANDLE_VALUE;

// Not through a hooked creator: a duplicate of the plain file's handle.
HANDLE DuplicatePlain()
{
    HANDLE dup = nullptr;
    DuplicateHandle(GetCurrentProcess(), g_plain, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return dup;
}

// The player's file through the hooked CreateFileA. Not inlined, so that the
// import slots are read at the call.
__attribute__((noinline)) HANDLE OpenPlayerFile()
{
    return CreateFileA(g_playerPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

__attribute__((noinline)) BOOL ReadThrough(HANDLE h, void *buffer, DWORD n, DWORD *got)
{
    return ReadFile(h, buffer, n, got, nullptr);
}

__attribute__((noinline)) long long SizeThrough(HANDLE h)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(h, &size) ? size.QuadPart : -static_cast<long long>(GetLastError());
}

// The calls on a handle that would show the placeholder's size, information
// or bytes: each refuses an orphan with ERROR_OPERATION_ABORTED.
void WINAPI NoRoutine(DWORD, DWORD, LPOVERLAPPED) { }

struct OrphanRefusal {
    const char *call;
    bool (*refused)(HANDLE h);
};
const OrphanRefusal kOrphanRefusals[] = {
    {"GetFileSizeEx",
     [](HANDLE h) {
         LARGE_INTEGER size;
         return !GetFileSizeEx(h, &size) && GetLastError() == ERROR_OPERATION_ABORTED;
     }},
    {"GetFileInformationByHandle",
     [](HANDLE h) {
         BY_HANDLE_FILE_INFORMATION info;
         return !GetFileInformationByHandle(h, &info) && GetLastError() == ERROR_OPERATION_ABORTED;
     }},
    {"CreateFileMappingA",
     [](HANDLE h) {
         HANDLE mapping = CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
         const DWORD error = GetLastError();
         if (mapping != nullptr)
             CloseHandle(mapping);
         return mapping == nullptr && error == ERROR_OPERATION_ABORTED;
     }},
    {"ReadFileEx",
     [](HANDLE h) {
         char byte = 0;
         OVERLAPPED overlapped = {};
         return !ReadFileEx(h, &byte, 1, &overlapped, &NoRoutine) && GetLastError() == ERROR_OPERATION_ABORTED;
     }},
};

// A player handle closed behind the hooks' back leaves its value to whatever
// the system opens next. That handle is never taken for an orphan of the stop,
// whether the value was freed before the stop, after it, or reopened on the
// same file through the hooked CreateFile; the true orphans stay refused.
void ClosedBehindTheHooks(testhost::Library &lib, const std::string &root, const testhost::Content &content)
{
    g_plainPath = root + "-plain.bin";
    g_playerPath = content.playerPath;
    g_plain = CreateFileA(g_plainPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, CREATE_ALWAYS, 0, nullptr);
    if (g_plain == INVALID_HANDLE_VALUE) {
        Fault("cannot make the plain file");
        return;
    }

    // The only virtual handle was closed before the stop: nothing is orphaned,
    // so the hooks go.
    HANDLE gone = OpenPlayerFile();
    CloseBehindTheHooks(gone);
    lib.Uninitial();
    if (HooksInstalled(lib.module))
        Fault("the hooks stayed for a player handle closed before the stop");
    lib.InitialRootDir(root.c_str());

    HANDLE players[3];
    for (HANDLE &p : players) {
        p = OpenPlayerFile();
        if (p == INVALID_HANDLE_VALUE) {
            Fault("the player cannot open %s", g_playerPath.c_str());
            return;
        }
    }
    // Freed before the stop, and given to an ordinary handle at once.
    CloseBehindTheHooks(players[0]);
    HANDLE before = OrdinaryHandleWithValue(players[0], &DuplicatePlain);
    if (before == nullptr)
        Fault("the system never gave the freed value out again");
    lib.Uninitial();
    if (before != nullptr) {
        ReadsAndWritesRight(before, "freed before the stop");
        CloseHandle(before);
    }

    // An orphan freed after the stop, its value taken by a handle that no
    // hook saw being made.
    CloseBehindTheHooks(players[1]);
    HANDLE after = OrdinaryHandleWithValue(players[1], &DuplicatePlain);
    if (after == nullptr)
        Fault("the system never gave the orphan's value out again");
    else
        ReadsAndWritesRight(after, "freed after the stop");

    // The last orphan is refused still. Freed, and its value reopened on the
    // same file through the hooked CreateFile, it is an ordinary handle like
    // any opened after the stop.
    char byte = 0;
    DWORD got = 0;
    if (ReadThrough(players[2], &byte, 1, &got) || GetLastError() != ERROR_OPERATION_ABORTED)
        Fault("the last orphan was not refused: error %lu", GetLastError());
    CloseBehindTheHooks(players[2]);
    HANDLE reopened = OrdinaryHandleWithValue(players[2], &OpenPlayerFile);
    if (reopened == nullptr) {
        Fault("the system never gave the last orphan's value out again");
    } else {
        const long long size = SizeThrough(reopened);
        if (size < 0)
            Fault("the player's file reopened after the stop is refused: error %lld", -size);
        CloseHandle(reopened);
    }
    if (HooksInstalled(lib.module))
        Fault("the hooks stayed after the last orphan's value was reopened");
    if (after != nullptr)
        CloseHandle(after);
    CloseHandle(g_plain);
    DeleteFileA(g_plainPath.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario != "uninitial" && scenario != "free-after-closed" && scenario != "free-after-open" &&
        scenario != "free-without" && scenario != "closed-behind") {
        std::printf("usage: stop_child uninitial|free-after-closed|free-after-open|free-without|closed-behind"
                    " [work directory]\n");
        return 2;
    }

    testhost::Library lib;
    if (!lib.Load()) {
        Fault("quillon.dll does not load");
        return 1;
    }
    // The caller may name a directory to work in, which it removes once this
    // process has ended: the page file stays open until then when the library
    // is left running.
    const std::string work = argc > 2 ? argv[2] : testhost::MakeTempDir("stop");
    const std::string root = work + "\\root";
    const std::string pgf = work + "\\pgf";
    CreateDirectoryA(root.c_str(), nullptr);
    CreateDirectoryA(pgf.c_str(), nullptr);
    testhost::ScopedWindowsIni pgfPath("lmnetwork.ini", "vodnet", "pgfpath", pgf);
    testhost::Content content;
    if (!testhost::MakeContent(root, 3 * 1024 * 1024, GetCurrentProcessId(), true, content)) {
        Fault("cannot make the content");
        return 1;
    }
    lib.InitialRootDir(root.c_str());
    if (scenario == "closed-behind") {
        ClosedBehindTheHooks(lib, root, content);
        testhost::RemoveTree(root);
        testhost::RemoveTree(pgf);
        if (argc <= 2)
            testhost::RemoveTree(work);
        if (g_faults == 0)
            std::printf("passed\n");
        return g_faults == 0 ? kPassed : 1;
    }
    testhost::Receiver receiver;
    lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, receiver.Id());

    Reader readers[kReaders];
    for (Reader &r : readers) {
        r.file = CreateFileA(content.playerPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (r.file == INVALID_HANDLE_VALUE) {
            Fault("the player cannot open %s", content.playerPath.c_str());
            return 1;
        }
        r.thread = CreateThread(nullptr, 0, &ReadAtStart, &r, 0, nullptr);
    }
    // Every reader has asked the host for its data: all four are waiting.
    if (!receiver.WaitFor(kReaders, 10000))
        Fault("only %u of %d readers asked for data", static_cast<unsigned>(receiver.Messages().size()), kReaders);

    const bool closeFirst = scenario == "free-after-closed";
    if (closeFirst)
        for (Reader &r : readers)
            CloseHandle(r.file);  // the waiting reads keep their records

    const DWORD t0 = GetTickCount();
    if (scenario != "free-without") {
        lib.Uninitial();
        if (GetTickCount() - t0 > 5000)
            Fault("Uninitial took %lu ms", GetTickCount() - t0);
    }
    if (scenario != "uninitial") {
        if (!FreeLibrary(lib.module))
            Fault("FreeLibrary failed: %lu", GetLastError());
        const bool shouldStay = scenario != "free-after-closed";
        if (ModuleLoaded() != shouldStay)
            Fault(shouldStay ? "the module was unloaded under the player" : "FreeLibrary left the module loaded");
    }

    if (scenario == "free-without") {
        // Unloaded by its host but still serving: the engine's block reaches
        // the waiting readers as it would have without the FreeLibrary.
        HANDLE engine = CreateFileA(content.blockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (engine == INVALID_HANDLE_VALUE)
            Fault("the engine cannot open its path");
        const DWORD block = 2 * 1024 * 1024;
        for (DWORD at = 0; engine != INVALID_HANDLE_VALUE && at < block; at += 16384) {
            DWORD n = 0;
            SetFilePointer(engine, static_cast<LONG>(at), nullptr, FILE_BEGIN);
            if (!WriteFile(engine, content.media.data() + at, 16384, &n, nullptr) || n != 16384) {
                Fault("engine write at %lu failed: %lu", at, GetLastError());
                break;
            }
        }
        if (engine != INVALID_HANDLE_VALUE)
            CloseHandle(engine);
    }

    for (int i = 0; i < kReaders; ++i) {
        Reader &r = readers[i];
        if (WaitForSingleObject(r.thread, 10000) != WAIT_OBJECT_0) {
            Fault("reader %d still waits", i);
            continue;
        }
        CloseHandle(r.thread);
        if (scenario == "free-without") {
            if (!r.ok || r.got != kReadBytes || std::memcmp(r.bytes.data(), content.media.data(), kReadBytes) != 0)
                Fault("reader %d: ok=%d got=%lu error=%lu, not the media's bytes", i, r.ok, r.got, r.error);
        } else if (r.ok || r.got != 0 || r.error != ERROR_OPERATION_ABORTED) {
            Fault("reader %d: ok=%d got=%lu error=%lu, not an aborted read", i, r.ok, r.got, r.error);
        }
    }

    if (!closeFirst) {
        if (scenario != "free-without") {
            for (const OrphanRefusal &call : kOrphanRefusals) {
                if (!call.refused(readers[0].file))
                    Fault("%s on an orphan was not refused: error %lu", call.call, GetLastError());
            }
        }
        // A handle that was virtual when the library stopped never yields the
        // placeholder's bytes; once closed, nothing of it is left.
        for (Reader &r : readers) {
            SetFilePointer(r.file, 0, nullptr, FILE_BEGIN);
            DWORD got = 0xFFFFFFFF;
            std::vector<uint8_t> bytes(kReadBytes);
            const BOOL ok = ReadFile(r.file, bytes.data(), kReadBytes, &got, nullptr);
            const DWORD error = GetLastError();
            if (scenario == "free-without") {
                if (!ok || got != kReadBytes || std::memcmp(bytes.data(), content.media.data(), kReadBytes) != 0)
                    Fault("a later read is not the media's bytes");
            } else if (ok || got != 0 || error != ERROR_OPERATION_ABORTED) {
                Fault("a read after the stop: ok=%d got=%lu error=%lu", ok, got, error);
            }
            if (!CloseHandle(r.file))
                Fault("closing the player's handle failed: %lu", GetLastError());
        }
        // The last orphan closed: nothing of the library is left in the slots.
        if (scenario != "free-without" && HooksInstalled(lib.module))
            Fault("the hooks stayed after the last orphaned handle was closed");
    }
    if (!PlainFileReadsRight(root))
        Fault("a plain file does not read right");

    // (free-without: the host gave its reference up, so it may not call
    // Uninitial any more; the process ends with the library running.)
    testhost::RemoveTree(root);
    testhost::RemoveTree(pgf);
    if (argc <= 2)
        testhost::RemoveTree(work);
    if (g_faults == 0)
        std::printf("passed\n");
    return g_faults == 0 ? kPassed : 1;
}

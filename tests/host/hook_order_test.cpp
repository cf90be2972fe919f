// A player thread that makes its file calls while the host starts or stops the
// library: what it sees depends on the order in which the hooks go in and out.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "host_support.h"
#include "intercept/pe_imports.h"

namespace {

typedef HANDLE(WINAPI *CreateFileAFn)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef BOOL(WINAPI *ReadFileFn)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef DWORD(WINAPI *SetFilePointerFn)(HANDLE, LONG, PLONG, DWORD);
typedef DWORD(WINAPI *GetFileSizeFn)(HANDLE, LPDWORD);
typedef BOOL(WINAPI *CloseHandleFn)(HANDLE);

// The slot of this program's import table that holds `real`, or null.
void *volatile *OwnImportSlot(void *real)
{
    const uint8_t *base = reinterpret_cast<const uint8_t *>(GetModuleHandleA(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    quillon::CPeImportWalker walker;
    if (!walker.Open(base, nt->OptionalHeader.SizeOfImage, reinterpret_cast<uintptr_t>(base)))
        return nullptr;
    quillon::CPeImportTable table;
    while (walker.Next(&table)) {
        auto *slots = reinterpret_cast<void *volatile *>(const_cast<uint8_t *>(base) + table.iatRva);
        for (uint32_t i = 0; i < table.slotCount; ++i)
            if (slots[i] == real)
                return &slots[i];
    }
    return nullptr;
}

void *KernelExport(const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name));
}

// Keeps this program's calls to the five functions in its import table.
__attribute__((used)) void *const kImported[] = {
    reinterpret_cast<void *>(&CreateFileA), reinterpret_cast<void *>(&ReadFile),
    reinterpret_cast<void *>(&SetFilePointer), reinterpret_cast<void *>(&GetFileSize),
    reinterpret_cast<void *>(&CloseHandle)};

// The player's import slots. Each call reads its slot at the moment of the
// call and calls what it holds, as the program's own import calls do; so the
// test knows which function every call reached.
struct PlayerSlots {
    void *volatile *create;
    void *volatile *read;
    void *volatile *seek;
    void *volatile *size;
    void *volatile *close;
};

struct PlayerRun {
    const PlayerSlots *slots;
    std::string path;
    std::string plainPath;  // an ordinary file of kPlainSize bytes
    void *libraryCreate;    // the library's CreateFileA
    uint32_t mediaSize;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    // Opens the library served, and those whose handle then answered with the
    // placeholder's bytes or size: calls that missed the library on a handle
    // only it knows.
    std::atomic<uint32_t> servedOpens{0};
    uint32_t placeholderAnswers = 0;
    uint32_t plainOpens = 0;
    std::string firstFault;
};

const DWORD kPlainSize = 10;

DWORD WINAPI PlayLoop(void *p)
{
    PlayerRun &run = *static_cast<PlayerRun *>(p);
    const PlayerSlots &s = *run.slots;
    std::vector<uint8_t> bytes(4096);
    run.running = true;
    while (!run.stop.load()) {
        void *open = *s.create;
        HANDLE h = reinterpret_cast<CreateFileAFn>(open)(
            run.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (run.firstFault.empty())
                run.firstFault = "an open failed with " + std::to_string(GetLastError());
            continue;
        }
        const bool served = open == run.libraryCreate;
        const DWORD size = reinterpret_cast<GetFileSizeFn>(*s.size)(h, nullptr);
        reinterpret_cast<SetFilePointerFn> (*s.seek)(h, 0, nullptr, FILE_BEGIN);
        DWORD got = 0;
        const BOOL read = reinterpret_cast<ReadFileFn>(*s.read)(h, bytes.data(), 4096, &got, nullptr);
        const BOOL closed = reinterpret_cast<CloseHandleFn>(*s.close)(h);
        if (!served) {
            ++run.plainOpens;
            continue;
        }
        ++run.servedOpens;
        // The library knows the media's size and has none of its bytes yet: with
        // the quit flag set its read fails at once. The placeholder has 4096
        // bytes of 0xEE.
        const bool placeholder = size != run.mediaSize || (read && got > 0 && bytes[0] == 0xEE);
        if (placeholder) {
            ++run.placeholderAnswers;
            if (run.firstFault.empty())
                run.firstFault = "served open, then size " + std::to_string(size) + ", read " + std::to_string(read) +
                                 " of " + std::to_string(got) + " bytes";
        }
        if (!closed && run.firstFault.empty())
            run.firstFault = "a close failed with " + std::to_string(GetLastError());
        // An ordinary file opened next may get the closed handle's value: it is
        // its own file, not the media, unless the close missed the library.
        HANDLE plain = reinterpret_cast<CreateFileAFn>(*s.create)(run.plainPath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (plain == INVALID_HANDLE_VALUE)
            continue;
        const DWORD plainSize = reinterpret_cast<GetFileSizeFn>(*s.size)(plain, nullptr);
        reinterpret_cast<CloseHandleFn> (*s.close)(plain);
        if (plainSize != kPlainSize) {
            ++run.placeholderAnswers;
            if (run.firstFault.empty())
                run.firstFault = "an ordinary file after a served close had size " + std::to_string(plainSize);
        }
    }
    return 0;
}

class HookOrder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lib.Load());
        root = testhost::MakeTempDir("hookorder");
        pgf = root + "-pgf";
        CreateDirectoryA(pgf.c_str(), nullptr);
        pgfPath.reset(new testhost::ScopedWindowsIni("lmnetwork.ini", "vodnet", "pgfpath", pgf));
        ASSERT_TRUE(testhost::MakeContent(root, 100000, 3, false, content));
    }
    void TearDown() override
    {
        lib.StopAndUnload();
        pgfPath.reset();
        testhost::RemoveTree(root);
        testhost::RemoveTree(pgf);
    }

    testhost::Library lib;
    std::string root, pgf;
    std::unique_ptr<testhost::ScopedWindowsIni> pgfPath;
    testhost::Content content;
};

// A player that opens its media while the host is starting the library: once
// its open reaches the library, the handle is a virtual file's, and every call
// it makes on it must reach the library too. A size, seek, read or close hooked
// after the opens would reach the placeholder for the opens made in between, or
// close the handle behind the library's back and leave its record to the next
// handle of that value.
TEST_F(HookOrder, AHandleOpenedThroughTheLibraryDuringTheStartNeverReachesThePlaceholder)
{
    const PlayerSlots slots{OwnImportSlot(KernelExport("CreateFileA")), OwnImportSlot(KernelExport("ReadFile")),
                            OwnImportSlot(KernelExport("SetFilePointer")), OwnImportSlot(KernelExport("GetFileSize")),
                            OwnImportSlot(KernelExport("CloseHandle"))};
    ASSERT_NE(slots.create, nullptr);
    ASSERT_NE(slots.read, nullptr);
    ASSERT_NE(slots.seek, nullptr);
    ASSERT_NE(slots.size, nullptr);
    ASSERT_NE(slots.close, nullptr);

    // Served reads of data not there yet fail at once instead of waiting.
    lib.SetQuitFlag(1);
    PlayerRun run;
    run.slots = &slots;
    run.path = content.playerPath;
    run.plainPath = root + "-plain.bin";
    HANDLE f = CreateFileA(run.plainPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(f, "0123456789", kPlainSize, &written, nullptr));
    CloseHandle(f);
    run.libraryCreate = reinterpret_cast<void *>(GetProcAddress(lib.module, "CFA"));
    run.mediaSize = static_cast<uint32_t>(content.media.size());
    ASSERT_NE(run.libraryCreate, nullptr);

    for (int start = 0; start < 5; ++start) {
        run.stop = false;
        run.running = false;
        HANDLE player = CreateThread(nullptr, 0, &PlayLoop, &run, 0, nullptr);
        ASSERT_NE(player, nullptr);
        for (int i = 0; i < 5000 && !run.running.load(); ++i)
            WaitForSingleObject(player, 1);
        lib.InitialRootDir(root.c_str());
        // A few served rounds after the start, then the stop.
        const uint32_t served = run.servedOpens;
        for (int i = 0; i < 10000 && run.servedOpens < served + 20; ++i)
            WaitForSingleObject(player, 1);
        run.stop = true;
        ASSERT_EQ(WaitForSingleObject(player, 30000), WAIT_OBJECT_0);
        CloseHandle(player);
        lib.Uninitial();
    }
    EXPECT_EQ(run.firstFault, "");
    EXPECT_EQ(run.placeholderAnswers, 0u) << "of " << run.servedOpens << " served opens";
    EXPECT_GE(run.servedOpens, 100u);
    EXPECT_GT(run.plainOpens, 0u) << "the player ran before the start";
    DeleteFileA(run.plainPath.c_str());
}

// Answers of GetProcAddress for functions the library replaces, asked again
// and again while the host stops the library.
struct LookupRun {
    std::vector<const char *> names;
    std::vector<void *> reals;  // the real functions, looked up before the start
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    uint32_t replacementsFirst = 0;  // replacements before the first real answer
    std::atomic<uint32_t> realAnswers{0};
    uint32_t replacementsAfterReal = 0;  // replacements handed out once the stop had begun
    std::string firstLate;
};

// Not inlined: each lookup reads the import slot of GetProcAddress afresh.
__attribute__((noinline)) void *LookUp(const char *name)
{
    return KernelExport(name);
}

DWORD WINAPI LookupLoop(void *p)
{
    LookupRun &run = *static_cast<LookupRun *>(p);
    run.running = true;
    bool sawReal = false;
    while (!run.stop.load()) {
        for (size_t i = 0; i < run.names.size(); ++i) {
            const bool replacement = LookUp(run.names[i]) != run.reals[i];
            if (!replacement) {
                sawReal = true;
                ++run.realAnswers;
            } else if (!sawReal) {
                ++run.replacementsFirst;
            } else {
                if (run.replacementsAfterReal++ == 0)
                    run.firstLate = run.names[i];
            }
        }
    }
    return 0;
}

// An address that GetProcAddress hands out stays the caller's for good, and a
// replacement's address leads into the library after the library has stopped
// and perhaps been unloaded. So once a stop has taken one replacement away,
// GetProcAddress hands out none of the others: it is given back before any
// function's hook is removed.
TEST_F(HookOrder, OnceAStopHasBegunGetProcAddressHandsOutNoReplacement)
{
    LookupRun run;
    run.names = {"CloseHandle", "CreateFileA", "ReadFile", "GetFileSize", "WriteFile", "GetFileSizeEx", "FindClose"};
    for (const char *name : run.names) {
        run.reals.push_back(LookUp(name));
        ASSERT_NE(run.reals.back(), nullptr) << name;
    }
    lib.InitialRootDir(root.c_str());
    for (size_t i = 0; i < run.names.size(); ++i)
        ASSERT_NE(LookUp(run.names[i]), run.reals[i]) << run.names[i] << " is hooked";

    HANDLE thread = CreateThread(nullptr, 0, &LookupLoop, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < 5000 && !run.running.load(); ++i)
        WaitForSingleObject(thread, 1);
    lib.Uninitial();
    const uint32_t real = run.realAnswers;
    for (int i = 0; i < 10000 && run.realAnswers < real + 100; ++i)
        WaitForSingleObject(thread, 1);
    run.stop = true;
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);

    EXPECT_GT(run.replacementsFirst, 0u) << "the lookups began before the stop";
    EXPECT_GT(run.realAnswers, 0u) << "and went on after it";
    EXPECT_EQ(run.replacementsAfterReal, 0u) << "first " << run.firstLate;
}

}  // namespace

// ReadFileEx, WriteFileEx and OpenFile in a real host process. On plain files
// they reach the system's functions unchanged while the library runs:
// completion routines run in the caller's alertable wait with the system's
// values. On a virtual handle left open when the library stopped, they fail
// without reaching the placeholder file.
//
// Every call is made in a function that is not inlined, so that it reads the
// import slot as it is at that moment: a value kept from before the start
// would call the system's function directly and prove nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "../apiset/import_slots.h"
#include "completion_record.h"
#include "host_support.h"
#include "serving_fixture.h"

namespace {

const DWORD kPlainSize = 100000;

std::vector<uint8_t> PlainBytes()
{
    std::vector<uint8_t> b(kPlainSize);
    for (DWORD i = 0; i < kPlainSize; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return b;
}

using testhost::Completion;
using testhost::RecordCompletion;

// Waits in alertable sleeps until the routine has run, for at most limitMs.
void AwaitRoutine(const Completion &c, DWORD limitMs)
{
    const DWORD start = GetTickCount();
    while (c.calls == 0 && GetTickCount() - start < limitMs)
        SleepEx(limitMs, TRUE);
}

struct ExCase {
    const char *name;
    bool write;
    DWORD offset;
    DWORD count;
};

struct ExOutcome {
    BOOL ok = FALSE;
    DWORD error = 0;
    int calls = 0;
    DWORD routineError = 0;
    DWORD routineBytes = 0;
    bool ownOverlapped = false;
    std::vector<uint8_t> bytes;  // what a read gave, or the file after a write

    bool operator==(const ExOutcome &o) const
    {
        return ok == o.ok && error == o.error && calls == o.calls && routineError == o.routineError &&
               routineBytes == o.routineBytes && ownOverlapped == o.ownOverlapped && bytes == o.bytes;
    }
};

std::ostream &operator<<(std::ostream &out, const ExOutcome &o)
{
    return out << "{ok " << o.ok << ", error " << o.error << ", routine calls " << o.calls << ", routine error "
               << o.routineError << ", routine bytes " << o.routineBytes << ", own OVERLAPPED " << o.ownOverlapped
               << ", " << o.bytes.size() << " bytes}";
}

__attribute__((noinline)) void WritePlainFile(const std::string &path)
{
    const std::vector<uint8_t> bytes = PlainBytes();
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(f, bytes.data(), kPlainSize, &n, nullptr));
    CloseHandle(f);
}

__attribute__((noinline)) std::vector<uint8_t> ReadWholeFile(const std::string &path)
{
    std::vector<uint8_t> bytes(2 * kPlainSize);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD n = 0;
    if (f == INVALID_HANDLE_VALUE || !ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
        n = 0;
    if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
    bytes.resize(n);
    return bytes;
}

// One case on a fresh plain file opened for overlapped access.
__attribute__((noinline)) ExOutcome RunExCase(const std::string &path, const ExCase &c)
{
    WritePlainFile(path);
    ExOutcome r;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    EXPECT_NE(f, INVALID_HANDLE_VALUE) << c.name;
    if (f == INVALID_HANDLE_VALUE)
        return r;
    std::vector<uint8_t> buffer(c.count, 0x11);
    for (DWORD i = 0; i < c.count && c.write; ++i)
        buffer[i] = static_cast<uint8_t>(0xA0 + i % 13);
    Completion done;
    OVERLAPPED o = {};
    o.Offset = c.offset;
    o.hEvent = &done;
    SetLastError(0);
    r.ok = c.write ? WriteFileEx(f, buffer.data(), c.count, &o, RecordCompletion)
                   : ReadFileEx(f, buffer.data(), c.count, &o, RecordCompletion);
    r.error = r.ok ? 0 : GetLastError();
    if (r.ok)
        AwaitRoutine(done, 5000);
    r.calls = done.calls;
    r.routineError = done.error;
    r.routineBytes = done.bytes;
    r.ownOverlapped = done.overlapped == &o;
    CloseHandle(f);
    if (c.write)
        r.bytes = ReadWholeFile(path);
    else if (done.calls == 1 && done.bytes <= c.count)
        r.bytes.assign(buffer.begin(), buffer.begin() + done.bytes);
    return r;
}

struct OpenCase {
    const char *name;
    std::string path;
    UINT style;
};

struct OpenOutcome {
    bool opened = false;
    WORD errorCode = 0;
    std::string pathName;
    std::vector<uint8_t> bytes;  // read through the HFILE, for OF_READ

    bool operator==(const OpenOutcome &o) const
    {
        return opened == o.opened && errorCode == o.errorCode && pathName == o.pathName && bytes == o.bytes;
    }
};

std::ostream &operator<<(std::ostream &out, const OpenOutcome &o)
{
    return out << "{opened " << o.opened << ", nErrCode " << o.errorCode << ", path " << o.pathName << ", "
               << o.bytes.size() << " bytes}";
}

__attribute__((noinline)) OpenOutcome RunOpenCase(const OpenCase &c)
{
    OpenOutcome r;
    OFSTRUCT ofs = {};
    ofs.cBytes = sizeof ofs;
    const HFILE h = OpenFile(c.path.c_str(), &ofs, c.style);
    r.opened = h != HFILE_ERROR;
    r.errorCode = r.opened ? 0 : ofs.nErrCode;
    r.pathName = ofs.szPathName;
    if (r.opened && (c.style & OF_EXIST) == 0) {
        HANDLE f = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(h));
        r.bytes.resize(2 * kPlainSize);
        DWORD n = 0;
        if (!ReadFile(f, r.bytes.data(), static_cast<DWORD>(r.bytes.size()), &n, nullptr))
            n = 0;
        r.bytes.resize(n);
        CloseHandle(f);
    }
    return r;
}

std::string Lower(std::string s)
{
    for (char &ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

class ExCalls : public testhost::ServingFixture {
protected:
    // The library loaded but not started; a root and a page file directory of
    // the test's own (the fixture removes both).
    void Prepare()
    {
        ASSERT_TRUE(lib.Load());
        root = testhost::MakeTempDir("excalls");
        pgf = root + "-pgf";
        CreateDirectoryA(pgf.c_str(), nullptr);
        pgfPath.reset(new testhost::ScopedWindowsIni("lmnetwork.ini", "vodnet", "pgfpath", pgf));
    }
    // True when this program's import slot for the function leads into the library.
    bool SlotLeadsIntoLibrary(const char *function)
    {
        for (const apiset::ImportSlot &s : apiset::ListImportSlots(GetModuleHandleA(nullptr))) {
            if (s.function != function)
                continue;
            HMODULE owner = nullptr;
            return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                          GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                      static_cast<LPCSTR>(*s.slot), &owner) &&
                   owner == lib.module;
        }
        return false;
    }
    // An overlapped player handle and a download engine's handle.
    __attribute__((noinline)) void OpenVirtualHandles(HANDLE &player, HANDLE &engine)
    {
        player = OpenPlayer(FILE_FLAG_OVERLAPPED);
        engine = OpenEngine();
    }
};

}  // namespace

// Each case runs before the library starts, on the system's own functions,
// and again through the library's replacements: the outcomes must agree.
TEST_F(ExCalls, ReadFileExAndWriteFileExOnPlainFilesGiveTheSystemsAnswer)
{
    Prepare();
    const std::string plain = root + "-plain.dat";
    const ExCase cases[] = {
        {"read inside the file", false, 1000, 4096},
        {"read across the end", false, kPlainSize - 2000, 5000},
        {"read at the end", false, kPlainSize, 100},
        {"write inside the file", true, 5000, 3000},
        {"write that extends the file", true, kPlainSize - 100, 1000},
    };
    std::vector<ExOutcome> system;
    for (const ExCase &c : cases)
        system.push_back(RunExCase(plain, c));
    EXPECT_EQ(system[0].calls, 1) << "the system runs the routine in the alertable wait";
    EXPECT_EQ(system[0].routineBytes, 4096u);

    lib.InitialRootDir(root.c_str());
    ASSERT_TRUE(SlotLeadsIntoLibrary("ReadFileEx"));
    ASSERT_TRUE(SlotLeadsIntoLibrary("WriteFileEx"));
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k)
        EXPECT_EQ(RunExCase(plain, cases[k]), system[k]) << cases[k].name;
    DeleteFileA(plain.c_str());
}

TEST_F(ExCalls, OpenFileGivesTheSystemsAnswerInsideTheRootAndOutside)
{
    Prepare();
    const std::string plain = root + "-plain.dat";
    const std::string inside = root + "\\notes.dat";
    WritePlainFile(plain);
    WritePlainFile(inside);
    // The library takes an OpenFile whose name holds the root as given (lower
    // case) into its own hands; every other one goes straight through.
    const OpenCase cases[] = {
        {"a plain file", plain, OF_READ},
        {"a plain file, OF_EXIST", plain, OF_EXIST},
        {"a missing file", root + "-missing.dat", OF_READ},
        {"a file under the root", Lower(inside), OF_READ},
        {"a missing file under the root", Lower(root + "\\missing.dat"), OF_READ},
    };
    std::vector<OpenOutcome> system;
    for (const OpenCase &c : cases)
        system.push_back(RunOpenCase(c));
    EXPECT_EQ(system[0].bytes, PlainBytes());
    EXPECT_EQ(system[2].errorCode, ERROR_FILE_NOT_FOUND);

    lib.InitialRootDir(root.c_str());
    ASSERT_TRUE(SlotLeadsIntoLibrary("OpenFile"));
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k)
        EXPECT_EQ(RunOpenCase(cases[k]), system[k]) << cases[k].name;
    DeleteFileA(plain.c_str());
}

namespace {

// ReadFileEx or WriteFileEx of 4096 bytes at 0 on a handle; the buffer holds
// 0x11 before the call.
__attribute__((noinline)) ExOutcome RunExOnHandle(HANDLE h, bool write)
{
    ExOutcome r;
    std::vector<uint8_t> buffer(4096, 0x11);
    Completion done;
    OVERLAPPED o = {};
    o.hEvent = &done;
    SetLastError(0);
    r.ok = write ? WriteFileEx(h, buffer.data(), 4096, &o, RecordCompletion)
                 : ReadFileEx(h, buffer.data(), 4096, &o, RecordCompletion);
    r.error = r.ok ? 0 : GetLastError();
    AwaitRoutine(done, r.ok ? 5000 : 200);
    r.calls = done.calls;
    r.routineError = done.error;
    r.routineBytes = done.bytes;
    r.bytes = buffer;
    return r;
}

}  // namespace

// A virtual handle still open when the library stops is an orphan: its media is
// not there any more, and ReadFileEx and WriteFileEx on it fail at once, as
// ReadFile and WriteFile do, instead of reaching the placeholder.
TEST_F(ExCalls, OnAHandleLeftOpenAtTheStopTheyFailWithoutReachingTheFile)
{
    Start(5000000, true);
    HANDLE player = INVALID_HANDLE_VALUE, engine = INVALID_HANDLE_VALUE;
    OpenVirtualHandles(player, engine);
    ASSERT_NE(player, INVALID_HANDLE_VALUE);
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    ASSERT_EQ(GetFileSize(player, nullptr), Size()) << "the player's handle is virtual";
    lib.Uninitial();
    const struct {
        const char *name;
        HANDLE h;
        bool write;
    } cases[] = {
        {"ReadFileEx, player", player, false},
        {"WriteFileEx, player", player, true},
        {"ReadFileEx, download engine", engine, false},
        {"WriteFileEx, download engine", engine, true},
    };
    for (const auto &c : cases) {
        const ExOutcome r = RunExOnHandle(c.h, c.write);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED)) << c.name;
        EXPECT_EQ(r.calls, 0) << c.name << ": no completion routine";
        EXPECT_EQ(r.bytes, std::vector<uint8_t>(4096, 0x11)) << c.name << ": the buffer is untouched";
    }
    CloseHandle(player);
    CloseHandle(engine);
}

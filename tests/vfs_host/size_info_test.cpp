// The size a program learns of a virtual file, in a real host process: every
// call that sizes a file (KERNEL32's, ntdll's, and the C runtime's) gives the
// media size on player, download-engine and generated handles while ordinary
// files answer as without the library; ReadFileEx serves the media with its
// routine queued to the caller; mapping a virtual file is refused; each of
// these hooks gives its import slot back at the stop.
//
// Calls are made in functions that are not inlined, so that they read the
// import slot as it is at that moment.
#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../apiset/import_slots.h"
#include "completion_record.h"
#include "serving_fixture.h"

// Called by name rather than looked up at run time, so this program has an import slot for it. The
// last test finds that slot in the program's import list.
extern "C" NTSTATUS NTAPI NtQueryInformationFile(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);

namespace {

using testhost::ServingFixture;

// With 2 MiB blocks this is 2 * 2097152 + 54321 = 4248625 bytes. The size is no multiple of a
// sector or a page, so an answer rounded up to either would not equal it.
constexpr uint32_t kMedia = 2 * ServingFixture::kBlock + 54321;  // three blocks, the last one short
// Longer than the 54321-byte last block, so a read of the final 64 KiB starts at 4183089 and takes
// 11215 bytes from block 1 before it reaches block 2.
constexpr DWORD kTail = 65536;

// Every answer a program can get for a file's size, by the call that gave it.
using Sizes = std::map<std::string, long long>;

// A call that fails is recorded as -1 under its own name, so two results hold the same keys and
// can be compared as whole maps, and a mismatch says which call gave it.
__attribute__((noinline)) Sizes SizesOf(HANDLE h)
{
    Sizes s;
    LARGE_INTEGER ex;
    s["GetFileSizeEx"] = GetFileSizeEx(h, &ex) ? ex.QuadPart : -1;
    DWORD high = 0;
    const DWORD low = GetFileSize(h, &high);
    // 0xFFFFFFFF is also a valid low half of a large size, so the return value alone does not show
    // a failure; the last error decides.
    s["GetFileSize"] =
        low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR ? -1 : (static_cast<long long>(high) << 32 | low);
    BY_HANDLE_FILE_INFORMATION byHandle;
    s["GetFileInformationByHandle"] =
        GetFileInformationByHandle(h, &byHandle)
            ? (static_cast<long long>(byHandle.nFileSizeHigh) << 32 | byHandle.nFileSizeLow)
            : -1;
    FILE_STANDARD_INFO standard;
    const BOOL haveStandard = GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
    s["FileStandardInfo.EndOfFile"] = haveStandard ? standard.EndOfFile.QuadPart : -1;
    s["FileStandardInfo.AllocationSize"] = haveStandard ? standard.AllocationSize.QuadPart : -1;

    IO_STATUS_BLOCK io;
    unsigned char buffer[1024];
    // The fill keeps a call that reports success without writing its record from passing: the
    // bytes read back would be 0xCC, not a plausible size.
    std::memset(buffer, 0xCC, sizeof buffer);
    // The record is 24 bytes: the allocation size in the first 8, then the end of file at offset
    // 8, which is the value copied out.
    NTSTATUS status = NtQueryInformationFile(h, &io, buffer, 24, static_cast<FILE_INFORMATION_CLASS>(5));
    long long v = -1;
    if (status == 0)
        std::memcpy(&v, buffer + 8, 8);
    s["NtQuery FileStandardInformation"] = v;
    // This record opens with 40 bytes of times and attributes, followed by the standard
    // information, so the end of file is at 40 + 8 = 48. It ends with the file's name, whose
    // length varies.
    status = NtQueryInformationFile(h, &io, buffer, sizeof buffer, static_cast<FILE_INFORMATION_CLASS>(18));
    v = -1;
    // 0x80000005 is STATUS_BUFFER_OVERFLOW: the name did not fit in the buffer. The fixed part
    // before it is filled in all the same, so the size can still be read.
    if (status == 0 || status == static_cast<NTSTATUS>(0x80000005))
        std::memcpy(&v, buffer + 48, 8);
    s["NtQuery FileAllInformation"] = v;
    // Four 8-byte times take bytes 0 to 31 and the allocation size 32 to 39, which puts the end of
    // file at 40.
    status = NtQueryInformationFile(h, &io, buffer, 56, static_cast<FILE_INFORMATION_CLASS>(34));
    v = -1;
    if (status == 0)
        std::memcpy(&v, buffer + 40, 8);
    s["NtQuery FileNetworkOpenInformation"] = v;
    return s;
}

__attribute__((noinline)) bool WriteWhole(const std::string &path, const void *bytes, DWORD n)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(f, bytes, n, &written, nullptr);
    // Closed before the result is judged, so a failed or short write leaves no handle open. The
    // file was opened without sharing, and a later open would fail while this handle lived.
    CloseHandle(f);
    return ok && written == n;
}

// The test below stops and loads the library in its own body: a close written
// there could reuse the import slot that the compiler read before the load, and
// a virtual handle closed behind the library's back leaves its record behind.
__attribute__((noinline)) void Close(HANDLE h)
{
    CloseHandle(h);
}

__attribute__((noinline)) HANDLE OpenForRead(const std::string &path, DWORD flags = 0)
{
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
}

class SizeInfo : public ServingFixture {
protected:
    // Each test begins with the library already running on the content. The second argument
    // selects the hash-checked form, not the CRC one.
    void SetUp() override { Start(kMedia, false, 0xFFFFFFFFu, 7, "size"); }
    HANDLE OpenEngineOnRealFile()
    {
        // With a file at the block path the engine's open gets a handle on that real file; without
        // one it gets a generated handle. EXPECT is used because ASSERT cannot return from a
        // function that yields a value.
        EXPECT_TRUE(testhost::MakePlaceholder(content.blockPath));
        return OpenEngine();
    }
};

// The C runtime over a descriptor: _fstat64, _filelengthi64,
// _lseeki64(SEEK_END) and _telli64 after it.
__attribute__((noinline)) Sizes CrtSizesOfDescriptor(int fd)
{
    // The order matters: the seek moves the descriptor to the end, and _telli64 then has to report
    // that same position as the size.
    Sizes s;
    struct _stat64 st;
    s["_fstat64"] = _fstat64(fd, &st) == 0 ? st.st_size : -1;
    s["_filelengthi64"] = _filelengthi64(fd);
    s["_lseeki64 SEEK_END"] = _lseeki64(fd, 0, SEEK_END);
    s["_telli64"] = _telli64(fd);
    return s;
}

TEST_F(SizeInfo, EveryCallGivesTheMediaSizeOnVirtualHandlesAndOrdinaryFilesAreUnchanged)
{
    // An ordinary file of a size unlike the media's, measured before the start.
    const std::string plain = root + "-plain.bin";
    const std::vector<uint8_t> bytes(7777, 0x5A);
    ASSERT_TRUE(WriteWhole(plain, bytes.data(), 7777));
    lib.StopAndUnload();
    HANDLE before = OpenForRead(plain);
    ASSERT_NE(before, INVALID_HANDLE_VALUE);
    const Sizes plainBefore = SizesOf(before);
    Close(before);
    EXPECT_EQ(plainBefore.at("GetFileSizeEx"), 7777);
    ASSERT_TRUE(lib.Load());
    lib.InitialRootDir(root.c_str());

    ASSERT_EQ(Size(), kMedia);
    HANDLE player = OpenPlayer();
    HANDLE generated = OpenEngine();  // no block file: a generated handle
    HANDLE engine = INVALID_HANDLE_VALUE;
    ASSERT_NE(player, INVALID_HANDLE_VALUE);
    ASSERT_NE(generated, INVALID_HANDLE_VALUE);
    ASSERT_EQ(GetFileSize(generated, nullptr), kMedia) << "the handle is virtual";
    HANDLE ordinary = OpenForRead(plain);
    ASSERT_NE(ordinary, INVALID_HANDLE_VALUE);

    const struct {
        const char *name;
        HANDLE h;
    } virtuals[] = {{"player", player}, {"generated", generated}};
    for (const auto &v : virtuals) {
        for (const auto &answer : SizesOf(v.h)) {
            EXPECT_EQ(answer.second, kMedia) << v.name << ": " << answer.first;
        }
    }
    EXPECT_EQ(SizesOf(ordinary), plainBefore) << "an ordinary file answers as without the library";

    // The engine on a real block file: a handle of a third kind.
    Close(generated);
    engine = OpenEngineOnRealFile();
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    for (const auto &answer : SizesOf(engine)) {
        EXPECT_EQ(answer.second, kMedia) << "engine: " << answer.first;
    }

    // The C runtime over the player handle and over an ordinary file.
    HANDLE playerForCrt = OpenPlayer();
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(playerForCrt), _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    for (const auto &answer : CrtSizesOfDescriptor(fd))
        EXPECT_EQ(answer.second, kMedia) << "player: " << answer.first;
    _close(fd);
    const int plainFd = _open(plain.c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(plainFd, 0);
    for (const auto &answer : CrtSizesOfDescriptor(plainFd))
        EXPECT_EQ(answer.second, 7777) << "ordinary: " << answer.first;
    _close(plainFd);

    // The position that ntdll reports is the virtual one.
    SetFilePointer(player, 123456, nullptr, FILE_BEGIN);
    IO_STATUS_BLOCK io;
    long long position = -1;
    ASSERT_EQ(NtQueryInformationFile(player, &io, &position, 8, static_cast<FILE_INFORMATION_CLASS>(14)), 0);
    EXPECT_EQ(position, 123456);

    Close(player);
    Close(engine);
    Close(ordinary);
    DeleteFileA(plain.c_str());
}

// ---- ReadFileEx ----

using testhost::Completion;
using testhost::RecordCompletion;

// All that a caller of ReadFileEx can observe, gathered so that a virtual file's result can be
// compared in one step with a plain file's.
struct ExOutcome {
    BOOL ok = FALSE;
    DWORD error = 0;
    int calls = 0;
    DWORD routineError = 0;
    DWORD routineBytes = 0;
    bool ownOverlapped = false;
    std::vector<uint8_t> bytes;

    bool operator==(const ExOutcome &o) const
    {
        return ok == o.ok && error == o.error && calls == o.calls && routineError == o.routineError &&
               routineBytes == o.routineBytes && ownOverlapped == o.ownOverlapped && bytes == o.bytes;
    }
};

// Lets a failed comparison print both outcomes. The data is given by its length only, since a read
// can be 64 KiB.
std::ostream &operator<<(std::ostream &out, const ExOutcome &o)
{
    return out << "{ok " << o.ok << ", error " << o.error << ", routine calls " << o.calls << ", routine error "
               << o.routineError << ", routine bytes " << o.routineBytes << ", own OVERLAPPED " << o.ownOverlapped
               << ", " << o.bytes.size() << " bytes}";
}

// One ReadFileEx, then alertable waits until its routine ran (at most limitMs)
// and one more alertable wait that must find nothing further queued.
__attribute__((noinline)) ExOutcome ReadEx(HANDLE h, DWORD offset, DWORD count, DWORD limitMs = 10000)
{
    ExOutcome r;
    Completion c;
    OVERLAPPED overlapped = {};
    overlapped.Offset = offset;
    // ReadFileEx ignores hEvent and leaves it to the caller, so it carries the address of the
    // record that the completion routine fills in.
    overlapped.hEvent = &c;
    std::vector<uint8_t> buffer(count, 0xA5);
    r.ok = ReadFileEx(h, buffer.data(), count, &overlapped, &RecordCompletion);
    // Taken straight after the call, before anything else can change the thread's last error.
    r.error = r.ok ? 0 : GetLastError();
    if (r.ok) {
        const DWORD start = GetTickCount();
        while (c.calls == 0 && GetTickCount() - start < limitMs)
            SleepEx(limitMs, TRUE);
    }
    // Runs whatever is still queued to this thread: a second call of the routine, or one queued
    // although ReadFileEx reported failure. Either would show in the call count. It also has to
    // happen while c and overlapped still exist.
    SleepEx(0, TRUE);
    r.calls = c.calls;
    r.routineError = c.error;
    r.routineBytes = c.bytes;
    r.ownOverlapped = c.overlapped == &overlapped;
    // Data is kept only after a single successful completion, and the bound keeps the copy inside
    // the buffer. In any other case bytes stays empty, so leftover fill is never compared.
    if (c.calls == 1 && c.error == 0 && c.bytes <= count)
        r.bytes.assign(buffer.begin(), buffer.begin() + c.bytes);
    return r;
}

TEST_F(SizeInfo, ReadFileExServesTheMediaAsAPlainFileWouldWithItsRoutineQueuedToTheCaller)
{
    // The same bytes in a plain file, read with the system's own ReadFileEx.
    const std::string plain = root + "-plain.bin";
    ASSERT_TRUE(WriteWhole(plain, content.media.data(), Size()));
    HANDLE engine = OpenEngine();
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    for (uint32_t b = 0; b < 3; ++b)
        ASSERT_TRUE(WriteBlock(engine, b));
    HANDLE player = OpenPlayer(FILE_FLAG_OVERLAPPED);
    HANDLE reference = OpenForRead(plain, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(player, INVALID_HANDLE_VALUE);
    ASSERT_NE(reference, INVALID_HANDLE_VALUE);

    const struct {
        const char *name;
        DWORD offset;
        DWORD count;
    } cases[] = {
        {"the last 64 KiB", kMedia - kTail, kTail}, {"across a block border", kBlock - 1000, 5000},
        {"cut at the end", kMedia - 100, kTail},    {"at the end", kMedia, kTail},
        {"beyond the end", kMedia + 5000, 16},      {"nothing", 4096, 0},
    };
    for (const auto &c : cases) {
        const ExOutcome want = ReadEx(reference, c.offset, c.count);
        const ExOutcome got = ReadEx(player, c.offset, c.count);
        EXPECT_EQ(got, want) << c.name;
        if (c.count == kTail && c.offset == kMedia - kTail) {
            EXPECT_EQ(got.calls, 1) << "the routine runs exactly once";
        }
    }

    CloseHandle(player);
    CloseHandle(reference);
    CloseHandle(engine);
    DeleteFileA(plain.c_str());
}

TEST_F(SizeInfo, ReadFileExWaitsForAMissingBlockAndCompletesOnceItIsStored)
{
    testhost::Receiver receiver;
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, receiver.Id()));
    HANDLE engine = OpenEngine();
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteBlock(engine, 0));
    HANDLE player = OpenPlayer(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(player, INVALID_HANDLE_VALUE);

    // Offset 2101248, inside block 1, which is not stored yet. The 65536 bytes end within the same
    // block, so storing that one block is enough to complete the read.
    const DWORD offset = kBlock + 4096;
    ExOutcome got;
    // The routine is queued to the thread that called ReadFileEx, so the call and the alertable
    // waits have to share this thread. The main thread stays free to store the block.
    std::thread reader([&] { got = ReadEx(player, offset, kTail, 20000); });
    // The read waits: its wait notice names the missing range.
    ASSERT_TRUE(receiver.WaitFor(1, 10000)) << "no wait notice";
    bool named = false;
    for (const auto &m : receiver.Messages())
        named = named || (m.id == QUILLON_MSG_WAIT_NOTICE && m.noticeOffset == offset);
    EXPECT_TRUE(named);
    // Stored only after the notice has come, so the read is known to have found its data missing
    // first.
    ASSERT_TRUE(WriteBlock(engine, 1));
    // The join comes before any look at got, which the reader thread writes.
    reader.join();

    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.routineError, 0u);
    EXPECT_EQ(got.routineBytes, kTail);
    EXPECT_TRUE(got.ownOverlapped);
    EXPECT_TRUE(got.bytes ==
                std::vector<uint8_t>(content.media.begin() + offset, content.media.begin() + offset + kTail))
        << "the stored block's bytes";
    CloseHandle(player);
    CloseHandle(engine);
}

// ---- Other read paths ----

__attribute__((noinline)) HANDLE MapA(HANDLE h)
{
    return CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
}
__attribute__((noinline)) HANDLE MapW(HANDLE h)
{
    return CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
}
__attribute__((noinline)) BOOL Scatter(HANDLE h, void *page)
{
    // One page is read from offset 0. The second element stays zero and ends the list, as
    // ReadFileScatter requires.
    FILE_SEGMENT_ELEMENT segments[2] = {};
    segments[0].Buffer = PtrToPtr64(page);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = ReadFileScatter(h, segments, 4096, nullptr, &overlapped);
    const DWORD error = GetLastError();
    // A pending read is not a failure: the wait lets it finish, and its final result becomes the
    // return value. The page and the OVERLAPPED must stay valid until then.
    if (!ok && error == ERROR_IO_PENDING) {
        DWORD n = 0;
        ok = GetOverlappedResult(h, &overlapped, &n, TRUE);
    }
    CloseHandle(overlapped.hEvent);
    // Puts back the code that ReadFileScatter left, since the calls after it may change it. A read
    // that was pending and then succeeded therefore leaves ERROR_IO_PENDING behind a TRUE return.
    SetLastError(error);
    return ok;
}

TEST_F(SizeInfo, MappingOrScatterReadingAVirtualFileIsRefusedAndOrdinaryFilesMapAsBefore)
{
    HANDLE player = OpenPlayer(FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING);
    ASSERT_NE(player, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(MapA(player), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetLastError(0);
    EXPECT_EQ(MapW(player), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    void *page = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    SetLastError(0);
    EXPECT_FALSE(Scatter(player, page));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(player);

    // An ordinary file beside the root maps and reads as before.
    const std::string plain = root + "-plain.bin";
    HANDLE f = CreateFileA(plain.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> bytes(4096, 0x3C);
    OVERLAPPED at = {};
    at.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    if (!WriteFile(f, bytes.data(), 4096, nullptr, &at)) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    ASSERT_TRUE(GetOverlappedResult(f, &at, &n, TRUE));
    CloseHandle(at.hEvent);
    HANDLE mapA = MapA(f);
    HANDLE mapW = MapW(f);
    EXPECT_NE(mapA, nullptr);
    EXPECT_NE(mapW, nullptr);
    if (mapA != nullptr) {
        const uint8_t *view = static_cast<const uint8_t *>(MapViewOfFile(mapA, FILE_MAP_READ, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view[100], 0x3C);
        UnmapViewOfFile(view);
        CloseHandle(mapA);
    }
    if (mapW != nullptr)
        CloseHandle(mapW);
    std::memset(page, 0, 4096);
    EXPECT_TRUE(Scatter(f, page)) << GetLastError();
    EXPECT_EQ(static_cast<uint8_t *>(page)[100], 0x3C);
    VirtualFree(page, 0, MEM_RELEASE);
    CloseHandle(f);
    DeleteFileA(plain.c_str());
}

// ---- Hooks given back at the stop ----

// While a handle left open at a stop is held, every hooked call goes to the
// manager of the next start, whatever its handle: one on an ordinary file must
// still reach the real function and answer as it did before.
TEST_F(SizeInfo, WhileAnOrphanIsHeldOrdinaryFilesAreStillSizedByTheSystem)
{
    const std::string plain = root + "-plain.bin";
    const std::vector<uint8_t> bytes(7777, 0x5A);
    ASSERT_TRUE(WriteWhole(plain, bytes.data(), 7777));
    HANDLE ordinary = OpenForRead(plain);
    ASSERT_NE(ordinary, INVALID_HANDLE_VALUE);
    const Sizes plainSizes = SizesOf(ordinary);
    ASSERT_EQ(plainSizes.at("GetFileSize"), 7777);

    HANDLE player = OpenPlayer();
    ASSERT_NE(player, INVALID_HANDLE_VALUE);
    lib.Uninitial();  // the player's handle is an orphan from now on
    lib.InitialRootDir(root.c_str());
    EXPECT_EQ(SizesOf(ordinary), plainSizes) << "an ordinary file answers as without the library";
    DWORD high = 0xFFFFFFFF;
    EXPECT_EQ(GetFileSize(ordinary, &high), 7777u);
    EXPECT_EQ(high, 0u);
    CloseHandle(player);
    CloseHandle(ordinary);
    DeleteFileA(plain.c_str());
}

TEST_F(SizeInfo, EachNewHookedCallGetsItsSlotBackAtUninitial)
{
    const char *const functions[] = {"ReadFileEx",
                                     "GetFileSizeEx",
                                     "GetFileInformationByHandle",
                                     "GetFileInformationByHandleEx",
                                     "CreateFileMappingA",
                                     "CreateFileMappingW",
                                     "ReadFileScatter",
                                     "NtQueryInformationFile"};
    lib.StopAndUnload();
    const HMODULE self = GetModuleHandleA(nullptr);
    std::map<std::string, void *> before;
    for (const auto &slot : apiset::ListImportSlots(self))
        before[slot.function] = slot.value;
    for (const char *f : functions)
        ASSERT_TRUE(before.count(f)) << f << " is imported by this program";

    ASSERT_TRUE(lib.Load());
    lib.InitialRootDir(root.c_str());
    for (const auto &slot : apiset::ListImportSlots(self))
        for (const char *f : functions)
            if (slot.function == f) {
                EXPECT_NE(slot.value, before[f]) << f << " is hooked while the library runs";
                HMODULE owner = nullptr;
                GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCSTR>(slot.value), &owner);
                EXPECT_EQ(owner, lib.module) << f << " points into the library";
            }
    lib.Uninitial();
    for (const auto &slot : apiset::ListImportSlots(self))
        for (const char *f : functions)
            if (slot.function == f) {
                EXPECT_EQ(slot.value, before[f]) << f << " after Uninitial";
            }
}

}  // namespace

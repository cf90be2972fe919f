// The file calls of today's players and runtimes on a virtual file, in a real
// host process, each beside the same call on an ordinary file: CreateFile2,
// the sizes by path (GetFileAttributesEx, FindFirstFile(Ex), FindNextFile),
// ntdll's NtReadFile, thread-pool I/O, and the file position after a read at
// an OVERLAPPED offset on a synchronous handle.
//
// Every call goes through this program's own import table, in functions that
// are not inlined, as a player's does.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../apiset/import_slots.h"
#include "serving_fixture.h"

// Declared here with their system layouts: the headers give them only for
// newer target versions.
struct CreateFile2Parameters {
    DWORD dwSize;
    DWORD dwFileAttributes;
    DWORD dwFileFlags;
    DWORD dwSecurityQosFlags;
    LPSECURITY_ATTRIBUTES lpSecurityAttributes;
    HANDLE hTemplateFile;
};
extern "C" {
__declspec(dllimport) HANDLE WINAPI CreateFile2(LPCWSTR, DWORD, DWORD, DWORD, CreateFile2Parameters *);
NTSTATUS NTAPI NtReadFile(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, PLARGE_INTEGER,
                          PULONG);
NTSTATUS NTAPI NtOpenFile(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
}

namespace {

using testhost::ServingFixture;

constexpr uint32_t kMedia = ServingFixture::kBlock + 70001;  // two blocks, the last one short
constexpr LONG kStatusEndOfFile = static_cast<LONG>(0xC0000011);

std::wstring Wide(const std::string &text)
{
    std::wstring out(text.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &out[0], static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

// One file a case runs on: a virtual file (its media) or an ordinary one.
struct Target {
    const char *name;
    std::string path;
    const std::vector<uint8_t> *bytes;
};

class Calls : public ServingFixture {
protected:
    void SetUp() override
    {
        Start(kMedia, false, 0xFFFFFFFFu, 11, "calls");
        HANDLE engine = OpenEngine();
        ASSERT_NE(engine, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(WriteBlock(engine, 0));
        ASSERT_TRUE(WriteBlock(engine, 1));
        CloseHandle(engine);
        // An ordinary file outside the root, its size unlike the media's.
        plain = root + "-plain.bin";
        plainBytes.resize(kMedia - 3333);
        for (size_t i = 0; i < plainBytes.size(); ++i)
            plainBytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        HANDLE f = CreateFileA(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(f, plainBytes.data(), static_cast<DWORD>(plainBytes.size()), &written, nullptr));
        CloseHandle(f);
    }
    void TearDown() override
    {
        DeleteFileA(plain.c_str());
        ServingFixture::TearDown();
    }
    std::vector<Target> Targets() const
    {
        return {{"virtual", content.playerPath, &content.media}, {"ordinary", plain, &plainBytes}};
    }

    std::string plain;
    std::vector<uint8_t> plainBytes;
};

__attribute__((noinline)) HANDLE OpenWithCreateFile2(const std::wstring &path, CreateFile2Parameters *parameters)
{
    return CreateFile2(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, parameters);
}

// The whole file read in pieces with ReadFile, and GetFileSizeEx's answer.
__attribute__((noinline)) std::vector<uint8_t> ReadAll(HANDLE h, long long &size)
{
    LARGE_INTEGER li;
    size = GetFileSizeEx(h, &li) ? li.QuadPart : -1;
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk(300000);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) || n == 0)
            break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
    return out;
}

TEST_F(Calls, CreateFile2OpensAVirtualFileAsCreateFileWDoes)
{
    CreateFile2Parameters sequential = {
        sizeof(CreateFile2Parameters), FILE_ATTRIBUTE_NORMAL, FILE_FLAG_SEQUENTIAL_SCAN, 0, nullptr, nullptr};
    for (const Target &t : Targets()) {
        for (CreateFile2Parameters *parameters : {static_cast<CreateFile2Parameters *>(nullptr), &sequential}) {
            SCOPED_TRACE(std::string(t.name) + (parameters ? ", with parameters" : ", no parameters"));
            HANDLE h = OpenWithCreateFile2(Wide(t.path), parameters);
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
            long long size = 0;
            const std::vector<uint8_t> got = ReadAll(h, size);
            CloseHandle(h);
            EXPECT_EQ(size, static_cast<long long>(t.bytes->size()));
            EXPECT_TRUE(got == *t.bytes) << "read " << got.size() << " bytes";
        }
    }
    // A missing file fails as the system fails it.
    SetLastError(0);
    EXPECT_EQ(OpenWithCreateFile2(Wide(content.dir + "\\player-missing.wmv"), nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

__attribute__((noinline)) long long AttributesSizeW(const std::string &path, DWORD *attributes = nullptr)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return -1;
    if (attributes)
        *attributes = data.dwFileAttributes;
    return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

__attribute__((noinline)) long long AttributesSizeA(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

TEST_F(Calls, GetFileAttributesExGivesTheMediaSizeOfAVirtualFileOnly)
{
    for (const Target &t : Targets()) {
        SCOPED_TRACE(t.name);
        DWORD attributes = 0;
        EXPECT_EQ(AttributesSizeW(t.path, &attributes), static_cast<long long>(t.bytes->size()));
        EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        EXPECT_EQ(AttributesSizeA(t.path), static_cast<long long>(t.bytes->size()));
    }
    // The block-info file and the content directory keep their own answers.
    EXPECT_EQ(AttributesSizeW(content.dir + "\\bif.bif"), AttributesSizeA(content.dir + "\\bif.bif"));
    EXPECT_GT(AttributesSizeW(content.dir + "\\bif.bif"), 0);
    DWORD attributes = 0;
    EXPECT_EQ(AttributesSizeW(content.dir, &attributes), 0);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // A download engine's path with no file behind it fails as the system does.
    EXPECT_EQ(AttributesSizeW(content.blockPath), -1);
}

// Every entry of a search, by name: its size, through the wide or narrow calls
// and FindFirstFile or FindFirstFileEx.
enum class Search { kWide, kNarrow, kWideEx, kNarrowEx };

__attribute__((noinline)) std::vector<std::pair<std::string, long long>> List(const std::string &pattern, Search how)
{
    std::vector<std::pair<std::string, long long>> out;
    if (how == Search::kWide || how == Search::kWideEx) {
        WIN32_FIND_DATAW d;
        HANDLE s = how == Search::kWide ? FindFirstFileW(Wide(pattern).c_str(), &d)
                                        : FindFirstFileExW(Wide(pattern).c_str(), FindExInfoBasic, &d,
                                                           FindExSearchNameMatch, nullptr, 0);
        if (s == INVALID_HANDLE_VALUE)
            return out;
        do {
            char name[MAX_PATH * 3];
            WideCharToMultiByte(CP_ACP, 0, d.cFileName, -1, name, sizeof name, nullptr, nullptr);
            out.emplace_back(name, static_cast<long long>(d.nFileSizeHigh) << 32 | d.nFileSizeLow);
        } while (FindNextFileW(s, &d));
        FindClose(s);
    } else {
        WIN32_FIND_DATAA d;
        HANDLE s = how == Search::kNarrow
                       ? FindFirstFileA(pattern.c_str(), &d)
                       : FindFirstFileExA(pattern.c_str(), FindExInfoStandard, &d, FindExSearchNameMatch, nullptr, 0);
        if (s == INVALID_HANDLE_VALUE)
            return out;
        do {
            out.emplace_back(d.cFileName, static_cast<long long>(d.nFileSizeHigh) << 32 | d.nFileSizeLow);
        } while (FindNextFileA(s, &d));
        FindClose(s);
    }
    return out;
}

long long SizeOfEntry(const std::vector<std::pair<std::string, long long>> &entries, const std::string &name)
{
    for (const auto &e : entries)
        if (lstrcmpiA(e.first.c_str(), name.c_str()) == 0)
            return e.second;
    return -2;  // not listed
}

std::string NameOf(const std::string &path)
{
    return path.substr(path.find_last_of('\\') + 1);
}

TEST_F(Calls, SearchesGiveTheMediaSizeOfAVirtualFileEntry)
{
    const long long bifSize = AttributesSizeA(content.dir + "\\bif.bif");
    const std::string player = NameOf(content.playerPath);
    // An ordinary file beside the placeholder, and one in a folder outside the root.
    const std::string other = content.dir + "\\notes.txt";
    HANDLE f = CreateFileA(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, "12345", 5, &written, nullptr);
    CloseHandle(f);
    const std::string plainFolder = plain.substr(0, plain.find_last_of('\\'));

    const struct {
        const char *name;
        Search how;
    } kinds[] = {{"FindFirstFileW", Search::kWide},
                 {"FindFirstFileA", Search::kNarrow},
                 {"FindFirstFileExW", Search::kWideEx},
                 {"FindFirstFileExA", Search::kNarrowEx}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        // The whole content directory: the first entries are "." and "..", so
        // the placeholder comes through FindNextFile.
        const auto listing = List(content.dir + "\\*", k.how);
        EXPECT_EQ(SizeOfEntry(listing, player), kMedia);
        EXPECT_EQ(SizeOfEntry(listing, "bif.bif"), bifSize);
        EXPECT_EQ(SizeOfEntry(listing, "notes.txt"), 5);
        // The placeholder alone: its first entry.
        const auto alone = List(content.playerPath, k.how);
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(alone[0].second, kMedia);
        // A folder outside the root answers as the system does.
        EXPECT_EQ(SizeOfEntry(List(plainFolder + "\\*", k.how), NameOf(plain)),
                  static_cast<long long>(plainBytes.size()));
    }
    DeleteFileA(other.c_str());
}

struct NtRead {
    LONG status = -1;
    ULONG_PTR information = 0;
    std::vector<uint8_t> bytes;
};

__attribute__((noinline)) NtRead ReadNt(HANDLE h, ULONG n, LARGE_INTEGER *offset, HANDLE event = nullptr,
                                        PIO_APC_ROUTINE apc = nullptr, void *apcContext = nullptr)
{
    NtRead r;
    IO_STATUS_BLOCK io;
    std::memset(&io, 0xCC, sizeof io);
    r.bytes.assign(n, 0xAB);
    r.status = NtReadFile(h, event, apc, apcContext, &io, r.bytes.data(), n, offset, nullptr);
    if (r.status == 0x103 /* STATUS_PENDING */ && event != nullptr) {
        WaitForSingleObject(event, 10000);
        r.status = io.Status;
    }
    r.information = r.status >= 0 || r.status == kStatusEndOfFile ? io.Information : 0;
    r.bytes.resize(r.status == 0 ? r.information : 0);
    return r;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t> &bytes, size_t at, size_t n)
{
    at = std::min(at, bytes.size());
    return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + n));
}

struct ApcRecord {
    int calls = 0;
    PIO_STATUS_BLOCK io = nullptr;
};

VOID NTAPI RecordApc(PVOID context, PIO_STATUS_BLOCK io, ULONG)
{
    ApcRecord *r = static_cast<ApcRecord *>(context);
    ++r->calls;
    r->io = io;
}

TEST_F(Calls, NtReadFileServesAVirtualHandleAsReadFileDoes)
{
    for (const Target &t : Targets()) {
        SCOPED_TRACE(t.name);
        const std::vector<uint8_t> &bytes = *t.bytes;
        const size_t size = bytes.size();
        // A synchronous handle: at the position, then at an offset, which moves
        // the position after the bytes read.
        HANDLE h = CreateFileA(t.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        NtRead r = ReadNt(h, 5000, nullptr);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.information, 5000u);
        EXPECT_TRUE(r.bytes == Slice(bytes, 0, 5000));
        r = ReadNt(h, 7000, nullptr);
        EXPECT_TRUE(r.bytes == Slice(bytes, 5000, 7000)) << "the position moved on";
        LARGE_INTEGER at;
        at.QuadPart = ServingFixture::kBlock - 1000;  // across the block boundary
        r = ReadNt(h, 3000, &at);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.bytes == Slice(bytes, at.QuadPart, 3000));
        r = ReadNt(h, 100, nullptr);
        EXPECT_TRUE(r.bytes == Slice(bytes, at.QuadPart + 3000, 100)) << "on from the offset read";
        // The end of the file: a short read, then the end-of-file status.
        at.QuadPart = size - 10;
        r = ReadNt(h, 100, &at);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.bytes == Slice(bytes, size - 10, 10));
        r = ReadNt(h, 100, nullptr);
        EXPECT_EQ(r.status, kStatusEndOfFile);
        EXPECT_EQ(r.information, 0u);
        // An APC routine runs in the next alertable wait with the status block.
        ApcRecord apc;
        at.QuadPart = 12345;
        r = ReadNt(h, 111, &at, nullptr, &RecordApc, &apc);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.bytes == Slice(bytes, 12345, 111));
        SleepEx(0, TRUE);
        EXPECT_EQ(apc.calls, 1);
        CloseHandle(h);

        // An overlapped handle with an event: the event is set and the status
        // block filled.
        h = CreateFileA(t.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        at.QuadPart = 777777;
        r = ReadNt(h, 65536, &at, event);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.information, 65536u);
        EXPECT_TRUE(r.bytes == Slice(bytes, 777777, 65536));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        CloseHandle(event);
        CloseHandle(h);
    }
}

// An open through ntdll alone, by the system's name of a path.
__attribute__((noinline)) NTSTATUS OpenNt(const std::string &path, bool create, HANDLE &h)
{
    std::wstring name = L"\\??\\" + Wide(path);
    UNICODE_STRING text;
    text.Buffer = &name[0];
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK io;
    h = nullptr;
    const ULONG kSynchronousNonAlert = 0x20, kNonDirectory = 0x40, kOpen = 1;
    if (create)
        return NtCreateFile(&h, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr, 0, FILE_SHARE_READ, kOpen,
                            kSynchronousNonAlert | kNonDirectory, nullptr, 0);
    return NtOpenFile(&h, GENERIC_READ | SYNCHRONIZE, &attributes, &io, FILE_SHARE_READ,
                      kSynchronousNonAlert | kNonDirectory);
}

TEST_F(Calls, AnNtdllOpenOfAVirtualFileIsRefusedAndOrdinaryFilesOpen)
{
    for (bool create : {true, false}) {
        SCOPED_TRACE(create ? "NtCreateFile" : "NtOpenFile");
        HANDLE h = nullptr;
        EXPECT_EQ(OpenNt(content.playerPath, create, h), static_cast<NTSTATUS>(0xC00000BB)) << "STATUS_NOT_SUPPORTED";
        EXPECT_EQ(h, nullptr);
        ASSERT_EQ(OpenNt(plain, create, h), 0);
        NtRead r = ReadNt(h, 4000, nullptr);
        EXPECT_TRUE(r.bytes == Slice(plainBytes, 0, 4000));
        CloseHandle(h);
    }
    // A content whose block-info file is bad cannot be served: its ntdll opens
    // fail as CreateFile's do, never handing out the placeholder.
    ASSERT_TRUE(testhost::RewriteCrcBifFile(content, {}, 4));
    for (bool create : {true, false}) {
        SCOPED_TRACE(create ? "NtCreateFile, bad block-info file" : "NtOpenFile, bad block-info file");
        HANDLE h = nullptr;
        EXPECT_EQ(OpenNt(content.playerPath, create, h), static_cast<NTSTATUS>(0xC0000102))
            << "STATUS_FILE_CORRUPT_ERROR";
        EXPECT_EQ(h, nullptr);
        if (h != nullptr)
            CloseHandle(h);
    }
}

// Thread-pool I/O: each completion as the pool's callback gets it.
struct PoolRead {
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    volatile LONG calls = 0;
    ULONG result = 0xDEAD;
    ULONG_PTR bytes = 0xDEAD;
    void *overlapped = nullptr;
    ~PoolRead() { CloseHandle(done); }
};

VOID CALLBACK PoolCompleted(PTP_CALLBACK_INSTANCE, PVOID context, PVOID overlapped, ULONG result, ULONG_PTR bytes,
                            PTP_IO)
{
    PoolRead *r = static_cast<PoolRead *>(context);
    r->result = result;
    r->bytes = bytes;
    r->overlapped = overlapped;
    InterlockedIncrement(&r->calls);
    SetEvent(r->done);
}

__attribute__((noinline)) PTP_IO BindToPool(HANDLE h, PoolRead *record)
{
    return CreateThreadpoolIo(h, &PoolCompleted, record, nullptr);
}

TEST_F(Calls, ThreadPoolReadsCompleteThroughThePoolsCallback)
{
    for (const Target &t : Targets()) {
        SCOPED_TRACE(t.name);
        const std::vector<uint8_t> &bytes = *t.bytes;
        HANDLE h = CreateFileA(t.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        PoolRead record;
        PTP_IO io = BindToPool(h, &record);
        ASSERT_NE(io, nullptr);
        // Reads at several offsets, one block crossing and the last one cut at the end.
        const DWORD offsets[] = {0, 40000, ServingFixture::kBlock - 5000, static_cast<DWORD>(bytes.size() - 1000)};
        for (DWORD offset : offsets) {
            SCOPED_TRACE(offset);
            std::vector<uint8_t> buffer(16384, 0xAB);
            OVERLAPPED ov = {};
            ov.Offset = offset;
            StartThreadpoolIo(io);
            const LONG before = record.calls;
            if (!ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov)) {
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
            }
            ASSERT_EQ(WaitForSingleObject(record.done, 10000), WAIT_OBJECT_0) << "the callback ran";
            const std::vector<uint8_t> want = Slice(bytes, offset, buffer.size());
            EXPECT_EQ(record.calls, before + 1);
            EXPECT_EQ(record.result, 0u);
            EXPECT_EQ(record.bytes, want.size());
            EXPECT_EQ(record.overlapped, &ov);
            buffer.resize(want.size());
            EXPECT_TRUE(buffer == want);
        }
        WaitForThreadpoolIoCallbacks(io, FALSE);
        CloseHandle(h);
        CloseThreadpoolIo(io);
    }
}

__attribute__((noinline)) BOOL ReadAt(HANDLE h, void *buffer, DWORD n, DWORD *got, DWORD offset)
{
    OVERLAPPED ov = {};
    ov.Offset = offset;
    return ReadFile(h, buffer, n, got, &ov);
}

TEST_F(Calls, AReadAtAnOffsetOnASynchronousHandleMovesThePosition)
{
    for (const Target &t : Targets()) {
        SCOPED_TRACE(t.name);
        const std::vector<uint8_t> &bytes = *t.bytes;
        HANDLE h = CreateFileA(t.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> buffer(9000);
        DWORD got = 0;
        const DWORD offset = ServingFixture::kBlock - 4000;
        ASSERT_TRUE(ReadAt(h, buffer.data(), 9000, &got, offset));
        EXPECT_EQ(got, 9000u);
        EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), offset + 9000);
        // A plain read goes on from there.
        ASSERT_TRUE(ReadFile(h, buffer.data(), 500, &got, nullptr));
        buffer.resize(got);
        EXPECT_TRUE(buffer == Slice(bytes, offset + 9000, 500));
        // A read cut at the end leaves the position at the end.
        buffer.resize(9000);
        ASSERT_TRUE(ReadAt(h, buffer.data(), 9000, &got, static_cast<DWORD>(bytes.size() - 100)));
        EXPECT_EQ(got, 100u);
        EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), bytes.size());
        CloseHandle(h);
    }
}

// ---- Hooks given back at the stop ----

TEST_F(Calls, EachOfTheseHooksGetsItsSlotBackAtUninitial)
{
    const char *const functions[] = {"CreateFile2",      "GetFileAttributesExA", "GetFileAttributesExW",
                                     "FindFirstFileA",   "FindFirstFileW",       "FindFirstFileExA",
                                     "FindFirstFileExW", "FindNextFileA",        "FindNextFileW",
                                     "FindClose",        "NtReadFile",           "NtCreateFile",
                                     "NtOpenFile",       "CreateThreadpoolIo",   "CloseThreadpoolIo"};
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
                HMODULE owner = nullptr;
                GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCSTR>(slot.value), &owner);
                EXPECT_EQ(owner, lib.module) << f << " points into the library while it runs";
            }
    lib.Uninitial();
    for (const auto &slot : apiset::ListImportSlots(self))
        for (const char *f : functions)
            if (slot.function == f) {
                EXPECT_EQ(slot.value, before[f]) << f << " after Uninitial";
            }
}

}  // namespace

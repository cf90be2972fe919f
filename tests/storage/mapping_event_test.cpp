// The shared page map's views and the write-protect event.
#include <gtest/gtest.h>

#include <cstring>

#include "storage/cache_drive.h"
#include "storage/shared_file_mapping.h"
#include "storage/write_protect_event.h"
#include "storage_test_support.h"

namespace quillon {
namespace {

// Exercises the parts under the page file against the real Windows API: views of a named file
// mapping, a lock built on named objects, and the choice of drive and directory. The mapping tests
// write through one view and read back through another or from disk. The lock tests try from a
// second thread, because a thread that holds the lock may take it again. Kernel object names are
// shared state, so a handle left open in one test would disturb later ones that expect the name to
// be free.
HANDLE OpenScratch(const std::string &path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(SharedFileMapping, ViewsStartAtTheRequestedByteAndFlushOnlyInside)
{
    test::ScratchDir dir("mapping_views");
    HANDLE file = OpenScratch(dir.File("a.bin"));
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CSharedFileMapping m;
    ASSERT_TRUE(m.Create(kPageMapName, file, PAGE_READWRITE, 0, 200000));
    ASSERT_TRUE(m.MapView(FILE_MAP_WRITE, 0, 0, 200000));
    // The value follows the position modulo 256: byte 1836 holds 12852 % 256 = 52, while a pointer
    // left at the start of the view would show 0.
    for (uint32_t i = 0; i < 200000; ++i)
        m.Data()[i] = uint8_t(i * 7);

    SYSTEM_INFO si;
    GetSystemInfo(&si);
    ASSERT_EQ(65536u, si.dwAllocationGranularity);
    // A view can start only at a multiple of 65536, so it is longer than the data by the distance
    // from the multiple below. Offset 131071 maps from 65536, which is 65535 bytes too early, and
    // 65535 + 4 gives 65539.
    struct Case {
        DWORD offset, length, viewLength;
    } cases[] = {{1836, 1616, 3452}, {65536, 10, 10}, {65537, 100, 101}, {131071, 4, 65539}};
    for (const Case &c : cases) {
        ASSERT_TRUE(m.MapView(FILE_MAP_READ, 0, c.offset, c.length)) << c.offset;
        EXPECT_EQ(c.viewLength, m.ViewLength()) << c.offset;
        EXPECT_EQ(c.length, m.DataLength());
        EXPECT_EQ(uint8_t(c.offset * 7), m.Data()[0]) << c.offset;
        EXPECT_EQ(uint8_t((c.offset + c.length - 1) * 7), m.Data()[c.length - 1]) << c.offset;
    }
    ASSERT_TRUE(m.MapView(FILE_MAP_WRITE, 0, 1836, 1616));
    EXPECT_TRUE(m.Flush(0, 0));
    EXPECT_TRUE(m.Flush(100, 16));
    // Offsets count from the requested byte, so 1616 is the first one outside the data; 3452 is
    // the length of the whole view.
    EXPECT_FALSE(m.Flush(1616, 0));
    EXPECT_FALSE(m.Flush(3452, 0));
    EXPECT_FALSE(m.MapView(FILE_MAP_READ, 0, 199999, 2));  // beyond the mapping
    // The failed call leaves no view at all, not even the earlier one at 1836, so there is nothing
    // to flush; Unmap still succeeds.
    EXPECT_EQ(nullptr, m.Data());
    EXPECT_FALSE(m.Flush(0, 0));
    EXPECT_TRUE(m.Unmap());
    m.Close();
    EXPECT_FALSE(m.IsOpen());
    CloseHandle(file);
}

TEST(SharedFileMapping, TheNamedMappingIsSharedWhateverFileALaterCallGives)
{
    test::ScratchDir dir("mapping_shared");
    HANDLE a = OpenScratch(dir.File("a.bin")), b = OpenScratch(dir.File("b.bin"));
    ASSERT_NE(INVALID_HANDLE_VALUE, a);
    ASSERT_NE(INVALID_HANDLE_VALUE, b);
    CSharedFileMapping onlyOpen;
    EXPECT_FALSE(PageMapExists());
    // With no file and a size of 0 nothing can be created, so the same call succeeds further down
    // only because the name exists by then.
    EXPECT_FALSE(onlyOpen.Create(kPageMapName, INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0));

    CSharedFileMapping first, second;
    ASSERT_TRUE(first.Create(kPageMapName, a, PAGE_READWRITE, 0, 65536));
    EXPECT_TRUE(PageMapExists());
    // The name already exists, so file b is not used: the bytes written through second land in
    // a.bin at offset 100, and b.bin stays empty.
    ASSERT_TRUE(second.Create(kPageMapName, b, PAGE_READWRITE, 0, 65536));
    ASSERT_TRUE(onlyOpen.Create(kPageMapName, INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0));
    ASSERT_TRUE(second.MapView(FILE_MAP_WRITE, 0, 100, 4));
    std::memcpy(second.Data(), "abcd", 4);
    ASSERT_TRUE(onlyOpen.MapView(FILE_MAP_READ, 0, 100, 4));
    EXPECT_EQ(0, std::memcmp(onlyOpen.Data(), "abcd", 4));
    second.Close();
    onlyOpen.Close();
    first.Close();
    EXPECT_FALSE(PageMapExists());
    EXPECT_EQ(std::vector<uint8_t>({'a', 'b', 'c', 'd'}), test::ReadRaw(dir.File("a.bin"), 100, 4));
    EXPECT_EQ(0u, test::RawSize(dir.File("b.bin")));
    CloseHandle(a);
    CloseHandle(b);
}

struct HoldArgs {
    CWriteProtectEvent *event;
    DWORD limit;
    bool got;
};

// Takes the lock on a thread of its own. The result is copied out before hold leaves its scope and
// gives the lock back on this same thread.
DWORD WINAPI TryAcquire(void *p)
{
    auto *args = static_cast<HoldArgs *>(p);
    CWriteEventHold hold(*args->event, args->limit);
    args->got = hold.Held();
    return 0;
}

bool AcquireOnOtherThread(CWriteProtectEvent &event, DWORD limit)
{
    HoldArgs args{&event, limit, false};
    HANDLE t = CreateThread(nullptr, 0, TryAcquire, &args, 0, nullptr);
    // The thread writes into args on this stack, so it has to end before the result is read.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, limit + 10000));
    CloseHandle(t);
    return args.got;
}

TEST(WriteProtectEvent, OneHolderAtATimeNestedWithinAThreadAlwaysGivenBack)
{
    EXPECT_EQ(180000u, StoreWaitLimit());
    SetStoreWaitLimitForTests(300);
    EXPECT_EQ(300u, StoreWaitLimit());
    SetStoreWaitLimitForTests(0);
    EXPECT_EQ(180000u, StoreWaitLimit());

    CWriteProtectEvent event;
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, kWriteEventName)) << "made before any use";
    ASSERT_TRUE(event.Make());
    HANDLE byName = OpenEventA(EVENT_ALL_ACCESS, FALSE, kWriteEventName);
    ASSERT_NE(nullptr, byName);
    CloseHandle(byName);
    {
        CWriteEventHold outer(event, 1000);
        ASSERT_TRUE(outer.Held());
        {
            CWriteEventHold inner(event, 1000);  // nests instead of waiting for itself
            EXPECT_TRUE(inner.Held());
        }
        EXPECT_TRUE(event.HeldByThisThread());
        const DWORD start = GetTickCount();
        EXPECT_FALSE(AcquireOnOtherThread(event, 200));
        // Checking for 150 rather than 200 leaves room for the coarse steps of GetTickCount; the
        // unsigned difference stays right when the counter wraps.
        EXPECT_GE(GetTickCount() - start, 150u);
    }
    EXPECT_FALSE(event.HeldByThisThread());
    EXPECT_TRUE(AcquireOnOtherThread(event, 0));  // given back, and signalled again after that holder
    EXPECT_TRUE(AcquireOnOtherThread(event, 0));
    // A second object on the same named event shares the one lock.
    CWriteProtectEvent other;
    CWriteEventHold hold(other, 1000);
    ASSERT_TRUE(hold.Held());
    EXPECT_FALSE(AcquireOnOtherThread(event, 100));
}

// Another program's object under the event's or the mutex's name: nothing is
// locked, the caller learns which name and why, and the next use after the
// name is free makes both.
TEST(WriteProtectEvent, ANameHeldByAnotherKindOfObjectLocksNothingUntilItIsFree)
{
    for (const char *name : {kWriteEventName, kWriteOwnerName}) {
        SCOPED_TRACE(name);
        CWriteProtectEvent event;
        // Events, mutexes and semaphores share one namespace, so making the event or mutex under
        // this name fails with ERROR_INVALID_HANDLE while the semaphore exists.
        HANDLE squatter = CreateSemaphoreA(nullptr, 0, 1, name);
        ASSERT_NE(nullptr, squatter);
        EXPECT_FALSE(event.Acquire(0));
        EXPECT_FALSE(event.Made());
        EXPECT_STREQ(name, event.FailedName());
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), event.FailedError());
        CloseHandle(squatter);
        ASSERT_TRUE(event.Acquire(1000));
        EXPECT_TRUE(event.Made());
        event.Release();
    }
}

TEST(CacheDrive, ExcludedDrivesAndThePgfpathSetting)
{
    test::ScratchDir dir("cache_drive");
    char roots[1024] = {};
    GetLogicalDriveStringsA(sizeof roots - 1, roots);
    std::vector<std::unique_ptr<test::ScopedIniValue>> keep;
    std::vector<char> fixed;
    // Each root ends in a zero byte and an empty string ends the list, so the step past "C:\" is 3
    // + 1 bytes.
    for (const char *r = roots; *r; r += std::strlen(r) + 1)
        if (GetDriveTypeA(r) == DRIVE_FIXED)
            fixed.push_back(char(r[0] | 0x20));
    ASSERT_FALSE(fixed.empty());
    test::ScopedPgfPath pgf("");
    // Excludes the fixed drives, with a key such as "cmode" for drive C. keep fills in the same
    // order as fixed, so keep.front() belongs to fixed.front().
    for (char letter : fixed) {
        const std::string key = std::string(1, letter) + "mode";
        keep.emplace_back(new test::ScopedIniValue("lmrbsm.ini", "drive", key.c_str(), "1"));
    }
    uint64_t freeBytes = 12345;
    EXPECT_EQ(0, ChooseCacheDrive(freeBytes));  // nothing eligible: drive A, nothing free
    EXPECT_EQ(0u, freeBytes);
    std::string path;
    ChoosePageFilePath(path, freeBytes);
    EXPECT_EQ("A:\\lmrds.pgf", path);

    keep.front()->Set("0");  // only the first fixed drive is allowed again
    EXPECT_EQ(fixed.front() - 'a', ChooseCacheDrive(freeBytes));
    EXPECT_GT(freeBytes, 0u);
    ChoosePageFilePath(path, freeBytes);
    EXPECT_EQ(std::string(1, char(fixed.front() & ~0x20)) + ":\\lmrds.pgf", path);

    // A configured directory wins, with or without a trailing backslash, or named
    // through the page file itself; a missing directory does not.
    const std::string expected = dir.PageFile();
    for (const std::string &value : {dir.Path(), dir.Path() + "\\", dir.PageFile()}) {
        pgf.Set(value.c_str());
        freeBytes = 0;
        ChoosePageFilePath(path, freeBytes);
        EXPECT_EQ(expected, path) << value;
        EXPECT_GT(freeBytes, 0u);
    }
    // A missing directory counts as no setting: the path falls back to the first allowed drive,
    // and the configured directory reads as empty.
    pgf.Set((dir.Path() + "\\missing").c_str());
    ChoosePageFilePath(path, freeBytes);
    EXPECT_EQ(std::string(1, char(fixed.front() & ~0x20)) + ":\\lmrds.pgf", path);
    EXPECT_EQ("", ConfiguredPageFileDir());
}

}  // namespace
}  // namespace quillon

// The file access manager's data, configuration, logs and shut-down.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/global_log.h"
#include "diag/ansi_text.h"
#include "diag/lock_order.h"
#include "storage/page_file_set.h"
#include "vfs/data_waiters.h"
#include "vfs/file_access_mgr.h"
#include "vfs/virtual_handle_filter.h"

using namespace quillon;

namespace {

// What every manager of these tests is given: nothing here reads a page file.
CPageFileSet g_pageFiles;
volatile bool g_quit = false;
CDataWaiters g_waiters;

std::string ExeDir()
{
    std::string dir;
    EXPECT_TRUE(GetExeDirectory(dir));
    return dir;
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Writes (or removes) "lmrcdn_config.ini" beside the test program for the
// fixture's lifetime.
class ExeConfig : public ::testing::Test {
protected:
    void SetConfig(const char *body) { std::ofstream(config_, std::ios::binary) << body; }
    void TearDown() override
    {
        DeleteFileA(config_.c_str());
        for (const char *tag : {"unit_tag", "GloableVer"})
            DeleteFileA((ExeDir() + tag + ".log").c_str());
        SetGlobalLogSwitch(0);
    }
    // The managers of these tests call real functions from this table, which
    // starts empty as the process's does before the hooks go in.
    void UseRealFileFunctions()
    {
        HMODULE k32 = GetModuleHandleA("kernel32.dll");
        reals_.Set(kRealCreateFileA, reinterpret_cast<void *>(GetProcAddress(k32, "CreateFileA")));
        reals_.Set(kRealCreateFileW, reinterpret_cast<void *>(GetProcAddress(k32, "CreateFileW")));
        reals_.Set(kRealWriteFile, reinterpret_cast<void *>(GetProcAddress(k32, "WriteFile")));
        reals_.Set(kRealCloseHandle, reinterpret_cast<void *>(GetProcAddress(k32, "CloseHandle")));
    }
    CRealFunctions reals_;
    std::string config_ = ExeDir() + "lmrcdn_config.ini";
    std::string log_ = ExeDir() + "unit_tag.log";
};

}  // namespace

TEST(AnsiText, OnlyAsciiCapitalsAreLowered)
{
    EXPECT_EQ(LowerAnsi("C:\\Root\\MixedCase"), "c:\\root\\mixedcase");
    EXPECT_EQ(LowerAnsi(""), "");
    if (GetACP() == 1252) {
        // A-with-diaeresis is a letter of the code page but not A-Z: kept.
        EXPECT_EQ(LowerAnsi("\xC4Z"), "\xC4z");
    }
    CFileAccessMgr m(g_pageFiles, g_quit, g_waiters);
    // The root is kept as given (widened); paths are compared with it folded.
    m.SetRootDir("D:\\Media\\ROOT");
    EXPECT_EQ(m.RootDir(), L"D:\\Media\\ROOT");
}

TEST_F(ExeConfig, PerTagLogFollowsOpenHookLog)
{
    struct Case {
        const char *config;
        bool logs;
    };
    const Case cases[] = {
        {nullptr, false},
        {"[debug]\r\nopen_hook_log=0\r\n", false},
        {"[debug]\r\nother=1\r\n", false},
        {"[debug]\r\nopen_hook_log=1\r\n", true},
    };
    for (const Case &c : cases) {
        DeleteFileA(log_.c_str());
        DeleteFileA(config_.c_str());
        if (c.config)
            SetConfig(c.config);
        CFileAccessMgr m(g_pageFiles, g_quit, g_waiters, nullptr, reals_);
        UseRealFileFunctions();
        m.Log("unit_tag", "\r\nline %d %s", 1, "one");
        m.Log("unit_tag", "\r\nline %d", 2);
        EXPECT_EQ(Exists(log_), c.logs) << (c.config ? c.config : "(no file)");
        if (c.logs) {
            EXPECT_EQ(ReadAll(log_), "\r\nline 1 one\r\nline 2");
        }
    }
}

TEST_F(ExeConfig, LogExtendsNeverTruncatesAndLosesLinesItCannotWrite)
{
    SetConfig("[debug]\r\nopen_hook_log=1\r\n");
    std::ofstream(log_, std::ios::binary) << "old";
    CFileAccessMgr m(g_pageFiles, g_quit, g_waiters, nullptr, reals_);
    m.Log("unit_tag", "lost: no real functions stored yet");
    UseRealFileFunctions();
    m.Log("unit_tag", "|new");
    EXPECT_EQ(ReadAll(log_), "old|new");

    // Held open without sharing by someone else: the entry disappears.
    HANDLE held = CreateFileA(log_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    m.Log("unit_tag", "|while held");
    CloseHandle(held);
    EXPECT_EQ(ReadAll(log_), "old|new");

    // A text longer than the 5000-byte buffer is cut, not overrun.
    std::string big(20000, 'x');
    m.Log("unit_tag", "%s", big.c_str());
    EXPECT_EQ(ReadAll(log_).size(), 7u + 4999u);
}

TEST_F(ExeConfig, GlobalLogLineWhenSwitchedOn)
{
    {
        CFileAccessMgr quiet(g_pageFiles, g_quit, g_waiters);
    }
    EXPECT_FALSE(Exists(ExeDir() + "GloableVer.log")) << "the global log is off by default";
    SetGlobalLogSwitch(1);
    {
        CFileAccessMgr m(g_pageFiles, g_quit, g_waiters);
    }
    std::string text = ReadAll(ExeDir() + "GloableVer.log");
    // "YYYY-MM-DD HH:MM:SS\t CFileAccessMgr\r\n"
    ASSERT_EQ(text.size(), 19u + 1 + 15 + 2) << text;
    for (size_t i : {4u, 7u})
        EXPECT_EQ(text[i], '-');
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[13], ':');
    EXPECT_EQ(text.substr(19), "\t CFileAccessMgr\r\n");
}

#ifdef _WIN64
// A 64-bit handle is a record of its own by its whole value: two handles that
// differ only above bit 31 never find, replace or remove each other's record.
TEST(ManagerCore, HandlesThatDifferOnlyInTheirHighHalfAreTwoRecords)
{
    CFileAccessMgr m(g_pageFiles, g_quit, g_waiters);
    const HANDLE low = reinterpret_cast<HANDLE>(ULONG_PTR(0x2000));
    const HANDLE high = reinterpret_cast<HANDLE>(ULONG_PTR(0x100002000));
    auto lowInfo = std::make_shared<CFileInfo>();
    ASSERT_TRUE(m.InsertFileInfo(low, lowInfo).Ok());
    EXPECT_FALSE(m.FindFileInfo(high));
    auto highInfo = std::make_shared<CFileInfo>();
    ASSERT_TRUE(m.InsertFileInfo(high, highInfo).Ok());
    EXPECT_EQ(m.OpenFileCount(), 2u);
    EXPECT_EQ(m.FindFileInfo(low), lowInfo);
    EXPECT_EQ(m.RemoveFileInfo(high), highInfo);
    EXPECT_EQ(m.FindFileInfo(low), lowInfo);
    m.Shutdown();
}
#endif

TEST(ManagerCore, ShutdownWakesEveryPortOnceAndClearsEverything)
{
    CFileAccessMgr m(g_pageFiles, g_quit, g_waiters);
    HANDLE ports[2];
    for (int i = 0; i < 2; ++i) {
        ports[i] = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
        ASSERT_NE(ports[i], nullptr);
        auto info = std::make_shared<CFileInfo>();
        info->m_port = ports[i];
        info->m_completionKey = 100 + i;
        ASSERT_TRUE(m.InsertFileInfo(reinterpret_cast<HANDLE>(0x1000 + 4 * i), info).Ok());
    }
    ASSERT_TRUE(m.InsertFileInfo(reinterpret_cast<HANDLE>(0x2000), std::make_shared<CFileInfo>()).Ok());
    auto replacement = std::make_shared<CFileInfo>();
    ASSERT_TRUE(m.InsertFileInfo(reinterpret_cast<HANDLE>(0x2000), replacement).Ok());
    EXPECT_EQ(m.FindFileInfo(reinterpret_cast<HANDLE>(0x2000)), replacement) << "a later open replaces the entry";
    EXPECT_EQ(m.OpenFileCount(), 3u);
    EXPECT_TRUE(m.FindFileInfo(reinterpret_cast<HANDLE>(0x1004)));
    EXPECT_FALSE(m.FindFileInfo(reinterpret_cast<HANDLE>(0x1008)));

    m.Shutdown();
    EXPECT_EQ(m.OpenFileCount(), 0u);
    EXPECT_EQ(m.BlockManagerCount(), 0u);
    EXPECT_FALSE(m.Installed());
    EXPECT_FALSE(m.FindFileInfo(reinterpret_cast<HANDLE>(0x1004)));
    // Calls on those values go straight to the real functions again: each was
    // counted once however often its record was replaced, and the count went.
    for (ULONG_PTR value : {0x1000, 0x1004, 0x2000})
        EXPECT_FALSE(VirtualHandleFilter().MayBeVirtual(reinterpret_cast<HANDLE>(value))) << std::hex << value;

    for (int i = 0; i < 2; ++i) {
        DWORD bytes = 99;
        ULONG_PTR key = 0;
        OVERLAPPED *ov = reinterpret_cast<OVERLAPPED *>(1);
        ASSERT_TRUE(GetQueuedCompletionStatus(ports[i], &bytes, &key, &ov, 1000));
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(key, static_cast<ULONG_PTR>(100 + i));
        EXPECT_EQ(ov, nullptr);
        EXPECT_FALSE(GetQueuedCompletionStatus(ports[i], &bytes, &key, &ov, 0)) << "exactly one packet";
        CloseHandle(ports[i]);
    }
    m.Shutdown();  // again, as the destructor does: nothing left to do
}

TEST(ManagerCore, ARecordLivesWhileAnOperationHoldsIt)
{
    CFileAccessMgr m(g_pageFiles, g_quit, g_waiters);
    auto info = std::make_shared<CFileInfo>();
    info->m_contentId = "abc";
    ASSERT_TRUE(m.InsertFileInfo(reinterpret_cast<HANDLE>(0x30), info).Ok());
    std::weak_ptr<CFileInfo> weak = info;
    info.reset();
    std::shared_ptr<CFileInfo> held = m.FindFileInfo(reinterpret_cast<HANDLE>(0x30));
    ASSERT_TRUE(held);
    EXPECT_TRUE(m.RemoveFileInfo(reinterpret_cast<HANDLE>(0x30)));
    EXPECT_FALSE(weak.expired()) << "closed during a read: still valid";
    EXPECT_EQ(held->m_contentId, "abc");
    held.reset();
    EXPECT_TRUE(weak.expired());
}

#ifdef QUILLON_LOCK_ORDER_CHECK
namespace {
std::vector<std::string> g_violations;
void RecordViolation(const char *held, const char *taken)
{
    g_violations.push_back(std::string(taken) + " under " + held);
}
}  // namespace
#endif

// An overlapped read of a port-associated player handle while the read thread
// is not running is served on the caller's thread and still completes through
// the port, taking no lock against the order on the way.
TEST(ManagerCore, APortReadServedOnTheCallersThreadKeepsTheLockOrder)
{
    CFileAccessMgr m(g_pageFiles, g_quit, g_waiters);
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(port, nullptr);
    auto info = std::make_shared<CFileInfo>();
    info->m_kind = kKindPlayer;
    info->m_port = port;
    info->m_completionKey = 7;
    const HANDLE h = reinterpret_cast<HANDLE>(0x40);
    ASSERT_TRUE(m.InsertFileInfo(h, info).Ok());

#ifdef QUILLON_LOCK_ORDER_CHECK
    g_violations.clear();
    LockOrderHandler previous = SetLockOrderHandler(RecordViolation);
#endif
    OVERLAPPED ov = {};
    ov.Offset = 10;  // past the end of the empty file
    char buffer[16];
    SetLastError(0);
    const Served<BOOL> read = m.ReadFile(h, buffer, sizeof buffer, nullptr, &ov);
    EXPECT_FALSE(read.value);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    EXPECT_FALSE(read.passThrough);
#ifdef QUILLON_LOCK_ORDER_CHECK
    SetLockOrderHandler(previous);
    EXPECT_TRUE(g_violations.empty()) << g_violations.front();
    EXPECT_EQ(LockOrderHeldCount(), 0u);
#endif

    DWORD bytes = 99;
    ULONG_PTR key = 0;
    OVERLAPPED *done = reinterpret_cast<OVERLAPPED *>(1);
    BOOL result = GetQueuedCompletionStatus(port, &bytes, &key, &done, 1000);
    ASSERT_TRUE(result) << "the wake-up packet";
    SetLastError(0);
    EXPECT_FALSE(m.TranslateCompletion(port, &bytes, &key, &done, result));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_HANDLE_EOF));
    EXPECT_EQ(done, &ov);
    EXPECT_EQ(key, ULONG_PTR(7));
    EXPECT_EQ(bytes, 0u);
    m.Shutdown();
    CloseHandle(port);
}

TEST(ReadNotices, TextStorageNeverMovesAndRetiredRecordsStayReadable)
{
    CReadNotice *n = CReadNotice::Create();
    ASSERT_NE(n, nullptr);
    const QuillonReadNotice *rec = n->Record();
    n->Set("abcdefghijklmnopqrstuvwxyz234567", 4096, 16384);
    const char *text = QuillonNoticeContentId(rec);
    EXPECT_GE(rec->id_capacity, 16u) << "the text is reached through the address at offset 4";
    EXPECT_EQ(rec->id_length, 32u);
    EXPECT_STREQ(text, "abcdefghijklmnopqrstuvwxyz234567");
    EXPECT_EQ(rec->offset, 4096u);
    EXPECT_EQ(rec->length, 16384u);
    // The 36 bytes as a host reads them, laid out by hand: reserved 0 at 0,
    // the text's address at 4 (its capacity is 16 or more, so bytes 8..19 mean
    // nothing), then text length 32, capacity 40, offset 4096 and length 16384
    // at 20, 24, 28 and 32, little-endian.
    const unsigned char *raw = reinterpret_cast<const unsigned char *>(rec);
    const unsigned char reserved[4] = {0, 0, 0, 0};
    const unsigned char fields[16] = {32, 0, 0, 0, 40, 0, 0, 0, 0x00, 0x10, 0, 0, 0x00, 0x40, 0, 0};
    EXPECT_EQ(memcmp(raw, reserved, 4), 0);
    EXPECT_EQ(memcmp(raw + 20, fields, 16), 0);
    const uint32_t address = uint32_t(raw[4]) | uint32_t(raw[5]) << 8 | uint32_t(raw[6]) << 16 | uint32_t(raw[7]) << 24;
    EXPECT_STREQ(reinterpret_cast<const char *>(static_cast<uintptr_t>(address)), "abcdefghijklmnopqrstuvwxyz234567");

    n->Set("short", 1, 0);
    EXPECT_EQ(QuillonNoticeContentId(rec), text) << "rewriting does not move the text";
    n->Set(std::string(100, 'q'), 1, 0);
    EXPECT_EQ(rec->id_length, CReadNotice::kTextCapacity) << "cut, never overrun";

    CReadNotice::Retire(n);
    EXPECT_EQ(QuillonNoticeContentId(rec)[0], 'q') << "a late receiver can still read it";
    CReadNotice *again = CReadNotice::Create();
    EXPECT_EQ(again, n) << "retired records are reused, not leaked";
    CReadNotice::Retire(again);
}

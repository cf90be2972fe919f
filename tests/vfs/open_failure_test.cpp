// A virtual open whose block-info file stops loading between the path check and
// the block manager's load fails as a corrupt file and leaves nothing behind.
#include <windows.h>

#include <gtest/gtest.h>

#include "content_fixture.h"
#include "host_support.h"
#include "refused_malloc.h"
#include "diag/ansi_text.h"
#include "storage/page_file_set.h"
#include "vfs/data_waiters.h"
#include "vfs/file_access_mgr.h"

using namespace quillon;

namespace {

CPageFileSet g_pageFiles;
volatile bool g_quit = false;
CDataWaiters g_waiters;
std::string g_bifToBreak;
HANDLE g_lastRealHandle = INVALID_HANDLE_VALUE;

// The manager's "real" CreateFileA for this test: the system's, but first the
// content's block-info file is cut short, as a host replacing it might do.
HANDLE WINAPI BreakingCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disp,
                                  DWORD flags, HANDLE tmpl)
{
    HANDLE bif = ::CreateFileA(g_bifToBreak.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (bif != INVALID_HANDLE_VALUE) {
        SetFilePointer(bif, 100, nullptr, FILE_BEGIN);
        SetEndOfFile(bif);
        ::CloseHandle(bif);
    }
    g_lastRealHandle = ::CreateFileA(path, access, share, sa, disp, flags, tmpl);
    return g_lastRealHandle;
}

}  // namespace

TEST(OpenFailure, AFailedBlockManagerLoadFailsTheOpenAndLeavesNoRecordAndNoHandle)
{
    std::string root = testhost::MakeTempDir("openfail");
    for (bool player : {true, false}) {
        testhost::Content content;
        ASSERT_TRUE(testhost::MakeContent(root, 3000000, player ? 1 : 2, true, content));
        g_bifToBreak = content.dir + "\\bif.bif";
        g_lastRealHandle = INVALID_HANDLE_VALUE;

        CRealFunctions reals;
        CFileAccessMgr manager(g_pageFiles, g_quit, g_waiters, nullptr, reals);
        manager.SetRootDir(root);
        reals.Set(kRealCreateFileA, reinterpret_cast<void *>(&BreakingCreateFileA));
        reals.Set(kRealCloseHandle, reinterpret_cast<void *>(&::CloseHandle));
        const std::string &path = player ? content.playerPath : content.blockPath;
        SetLastError(0);
        const Served<HANDLE> opened =
            manager.CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // Passed to the system, the open would hand the player the placeholder.
        EXPECT_FALSE(opened.passThrough) << (player ? "player" : "engine") << ": the open fails";
        EXPECT_EQ(opened.value, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_CORRUPT));
        EXPECT_EQ(manager.OpenFileCount(), 0u) << "no record stays behind";
        EXPECT_EQ(manager.BlockManagerCount(), 0u);
        if (player) {
            // The real handle the open made was closed again.
            ASSERT_NE(g_lastRealHandle, INVALID_HANDLE_VALUE);
            DWORD flags = 0;
            EXPECT_FALSE(GetHandleInformation(g_lastRealHandle, &flags));
        }
    }
    testhost::RemoveTree(root);
}

namespace {

std::wstring WideOf(const std::string &text)
{
    std::wstring wide;
    EXPECT_TRUE(WidenAnsi(text.c_str(), wide).Ok());
    return wide;
}

}  // namespace

TEST(OpenFailure, APathThatCannotBeToldApartForWantOfMemoryFailsItsCallsRatherThanReachThePlaceholder)
{
    std::string root = testhost::MakeTempDir("openmem");
    testhost::Content content;
    ASSERT_TRUE(testhost::MakeContent(root, 3000000, 1, true, content));
    CRealFunctions reals;
    reals.Set(kRealCreateFileW, reinterpret_cast<void *>(&::CreateFileW));
    reals.Set(kRealCloseHandle, reinterpret_cast<void *>(&::CloseHandle));
    CFileAccessMgr manager(g_pageFiles, g_quit, g_waiters, nullptr, reals);
    manager.SetRootDir(root);
    // A name long enough that its path needs more than the seam grants,
    // which still leaves room for the exception that says so.
    const size_t kGranted = 256;
    const std::wstring player = WideOf(content.dir + "\\" + std::string(200, 'p') + "layer.wmv");
    const std::wstring text = WideOf(content.dir + "\\notes.txt");
    VirtualPath target;
    const Result<bool> before = manager.ClassifyVirtualPath(player.c_str(), target);
    ASSERT_TRUE(before.Ok() && before.Value());
    ASSERT_GT(player.size() * sizeof(wchar_t), kGranted);

    // Nothing is checked inside: a failed check could itself need memory.
    bool refusing = false;
    Result<bool> classified = false, ordinary = true;
    Served<HANDLE> opened = PassThrough();
    DWORD openError = 0;
    Status amended = Status::Done();
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    {
        test::RefusedMalloc refused(kGranted);
        refusing = refused.Active();
        classified = manager.ClassifyVirtualPath(player.c_str(), target);
        ordinary = manager.ClassifyVirtualPath(text.c_str(), target);
        SetLastError(0);
        opened = manager.CreateFileW(player.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        openError = GetLastError();
        amended = manager.AmendAttributes(player.c_str(), GetFileExInfoStandard, &attributes);
    }
    ASSERT_TRUE(refusing) << "the malloc seam is in place";
    EXPECT_FALSE(classified.Ok()) << "taken for an ordinary file, the path would open the placeholder";
    EXPECT_EQ(classified.Error(), static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(opened.passThrough);
    EXPECT_EQ(opened.value, INVALID_HANDLE_VALUE);
    EXPECT_EQ(openError, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(amended.Error(), static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY)) << "the placeholder's size shown";
    // A name that is no media file's is told apart from its text alone.
    EXPECT_TRUE(ordinary.Ok() && !ordinary.Value());
    EXPECT_EQ(manager.OpenFileCount(), 0u);
    testhost::RemoveTree(root);
}

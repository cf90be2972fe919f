// A virtual open whose block-info file stops loading between the path check and
// the block manager's load leaves nothing behind.
#include <windows.h>

#include <gtest/gtest.h>

#include "content_fixture.h"
#include "host_support.h"
#include "storage/page_file_set.h"
#include "vfs/file_access_mgr.h"

using namespace quillon;

namespace {

CPageFileSet g_pageFiles;
volatile bool g_quit = false;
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

TEST(OpenFailure, AFailedBlockManagerLoadLeavesNoRecordAndNoHandle)
{
    std::string root = testhost::MakeTempDir("openfail");
    for (bool player : {true, false}) {
        testhost::Content content;
        ASSERT_TRUE(testhost::MakeContent(root, 3000000, player ? 1 : 2, true, content));
        g_bifToBreak = content.dir + "\\bif.bif";
        g_lastRealHandle = INVALID_HANDLE_VALUE;

        CRealFunctions reals;
        CFileAccessMgr manager(g_pageFiles, g_quit, nullptr, reals);
        manager.SetRootDir(root);
        reals.Set(kRealCreateFileA, reinterpret_cast<void *>(&BreakingCreateFileA));
        reals.Set(kRealCloseHandle, reinterpret_cast<void *>(&::CloseHandle));
        const std::string &path = player ? content.playerPath : content.blockPath;
        const Served<HANDLE> opened =
            manager.CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_TRUE(opened.passThrough) << (player ? "player" : "engine")
                                        << ": the caller's call goes to the real function";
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

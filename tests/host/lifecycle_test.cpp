// Start, stop and unload of the library in a real host process.
#include <windows.h>

#include <gtest/gtest.h>

#include "host_support.h"

using testhost::Library;

namespace {

// Starts the library on a temp root and returns the relay thread's id.
DWORD StartAndFindRelay(Library &lib, const std::string &root)
{
    std::set<DWORD> before = testhost::ProcessThreads();
    lib.InitialRootDir(root.c_str());
    std::vector<DWORD> started = testhost::NewThreads(before);
    return started.size() == 1 ? started[0] : 0;
}

}  // namespace

TEST(Lifecycle, NullRootStartsNothingAndALaterRootCompletesTheStart)
{
    Library lib;
    ASSERT_TRUE(lib.Load());
    std::set<DWORD> before = testhost::ProcessThreads();
    lib.InitialRootDir(nullptr);
    EXPECT_TRUE(testhost::NewThreads(before).empty()) << "a null root must not start the relay";

    DWORD relay = StartAndFindRelay(lib, testhost::MakeTempDir("life"));
    EXPECT_NE(relay, 0u) << "a root after a null root starts the relay thread";

    // While running, a second start (another root) changes nothing.
    before = testhost::ProcessThreads();
    lib.InitialRootDir("C:\\other-root");
    EXPECT_TRUE(testhost::NewThreads(before).empty());
    EXPECT_TRUE(testhost::ThreadAlive(relay));

    lib.Uninitial();
    EXPECT_FALSE(testhost::ThreadAlive(relay)) << "Uninitial ends the relay thread";
}

TEST(Lifecycle, UninitialThenInitialStartsAfreshWithANewRelay)
{
    Library lib;
    ASSERT_TRUE(lib.Load());
    std::string root = testhost::MakeTempDir("life");
    DWORD first = StartAndFindRelay(lib, root);
    ASSERT_NE(first, 0u);
    lib.Uninitial();
    DWORD second = StartAndFindRelay(lib, root);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(testhost::ThreadAlive(second));
    lib.Uninitial();
    lib.Uninitial();  // a second stop finds nothing to do
    EXPECT_FALSE(testhost::ThreadAlive(second));
}

TEST(Lifecycle, ExportsAnswerBeforeStartAndOnBadInput)
{
    Library lib;
    ASSERT_TRUE(lib.Load());
    EXPECT_EQ(lib.GetDelayTmCnt("abcdefghijklmnopqrstuvwxyz234567"), 0u);
    EXPECT_EQ(lib.GetDelayTmCnt(nullptr), 0u);
    lib.Uninitial();  // before any start: nothing happens
    lib.SetQuitFlag(1);
    lib.SetQuitFlag(0);

    std::string longRoot(5000, 'r');
    longRoot.insert(0, "C:\\");
    lib.InitialRootDir(longRoot.c_str());
    EXPECT_EQ(lib.GetDelayTmCnt(""), 0u);
    EXPECT_EQ(lib.GetDelayTmCnt(nullptr), 0u);
    EXPECT_EQ(lib.GetDelayTmCnt("abcdefghijklmnopqrstuvwxyz234567"), 0u);
    lib.Uninitial();
}

TEST(Lifecycle, FreeLibraryWithoutUninitialEndsTheRelayPromptly)
{
    Library lib;
    ASSERT_TRUE(lib.Load());
    DWORD relay = StartAndFindRelay(lib, testhost::MakeTempDir("unload"));
    ASSERT_NE(relay, 0u);
    HANDLE h = OpenThread(SYNCHRONIZE, FALSE, relay);
    ASSERT_NE(h, nullptr);

    DWORD t0 = GetTickCount();
    EXPECT_TRUE(FreeLibrary(lib.module));
    DWORD took = GetTickCount() - t0;
    // The relay leaves its body at once; waiting out the 100 s limit would be a hang.
    EXPECT_LT(took, 5000u);
    // Once the loader lock is free the thread finishes ending.
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 0u) << "the relay ended by itself, not by TerminateThread";
    CloseHandle(h);
}

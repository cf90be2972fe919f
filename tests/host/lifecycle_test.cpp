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

// Each test loads the library afresh and leaves it stopped and unloaded, with
// its roots removed, whatever order the tests run in.
class Lifecycle : public ::testing::Test {
protected:
    void TearDown() override
    {
        lib.StopAndUnload();
        for (const std::string &root : roots_)
            testhost::RemoveTree(root);
    }
    std::string Root(const char *tag)
    {
        roots_.push_back(testhost::MakeTempDir(tag));
        return roots_.back();
    }

    Library lib;

private:
    std::vector<std::string> roots_;
};

}  // namespace

TEST_F(Lifecycle, NullRootStartsNothingAndALaterRootCompletesTheStart)
{
    ASSERT_TRUE(lib.Load());
    std::set<DWORD> before = testhost::ProcessThreads();
    lib.InitialRootDir(nullptr);
    EXPECT_TRUE(testhost::NewThreads(before).empty()) << "a null root must not start the relay";

    DWORD relay = StartAndFindRelay(lib, Root("life"));
    EXPECT_NE(relay, 0u) << "a root after a null root starts the relay thread";

    // While running, a second start (another root) changes nothing.
    before = testhost::ProcessThreads();
    lib.InitialRootDir("C:\\other-root");
    EXPECT_TRUE(testhost::NewThreads(before).empty());
    EXPECT_TRUE(testhost::ThreadAlive(relay));

    lib.Uninitial();
    EXPECT_FALSE(testhost::ThreadAlive(relay)) << "Uninitial ends the relay thread";
}

TEST_F(Lifecycle, UninitialThenInitialStartsAfreshWithANewRelay)
{
    ASSERT_TRUE(lib.Load());
    std::string root = Root("life");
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

TEST_F(Lifecycle, ExportsAnswerBeforeStartAndOnBadInput)
{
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

TEST_F(Lifecycle, FreeLibraryWithoutUninitialLeavesTheLibraryLoadedAndRunning)
{
    ASSERT_TRUE(lib.Load());
    DWORD relay = StartAndFindRelay(lib, Root("unload"));
    ASSERT_NE(relay, 0u);

    const HMODULE module = lib.module;
    DWORD t0 = GetTickCount();
    EXPECT_TRUE(FreeLibrary(module));
    lib.module = nullptr;  // this test's reference is gone
    EXPECT_LT(GetTickCount() - t0, 5000u);
    // Import slots of every module still point into the library: it holds a
    // reference of its own until Uninitial, so its code and its relay stay.
    EXPECT_EQ(GetModuleHandleA("quillon.dll"), module);
    EXPECT_TRUE(testhost::ThreadAlive(relay));
}

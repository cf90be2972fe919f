// Stopping or unloading the library while player threads wait for data: each
// scenario runs in a process of its own (stop_child), which must live on and
// end with its own exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "host_support.h"
#include "process_capture.h"

namespace {

const DWORD kPassed = 42;

std::string ChildPath()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir = path;
    return dir.substr(0, dir.find_last_of('\\') + 1) + "stop_child.exe";
}

}  // namespace

class StopWhileReading : public ::testing::TestWithParam<const char *> { };

TEST_P(StopWhileReading, ThePlayerProcessLivesOnAndItsReadsEndCleanly)
{
    // The child may end with the library still running and its page file
    // open: its directory is removed here, once the child has gone.
    const std::string work = testhost::MakeTempDir("stop");
    runtest::Captured run = runtest::RunCapture("\"" + ChildPath() + "\" " + GetParam() + " \"" + work + "\"", 60000);
    const bool removed = run.finished && testhost::RemoveTree(work);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished) << "the host process hangs:\n" << run.output;
    EXPECT_EQ(run.exitCode, kPassed) << "exit code 0x" << std::hex << run.exitCode << "\n" << run.output;
    EXPECT_TRUE(removed) << "the child's directory " << work << " stays after it ended";
}

// uninitial: 4 waiting reads end with ERROR_OPERATION_ABORTED, later reads of
// the handle fail the same way. free-after-closed: the module really goes
// once Uninitial has drained. free-after-open: it stays while the player holds
// a handle that was virtual. free-without: FreeLibrary alone changes nothing
// for the player; its reads get the block when the engine writes it.
// closed-behind: a player handle closed through ntdll leaves its value to an
// ordinary handle, which works, before or after the stop.
INSTANTIATE_TEST_SUITE_P(Scenarios, StopWhileReading,
                         ::testing::Values("uninitial", "free-after-closed", "free-after-open", "free-without",
                                           "closed-behind"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

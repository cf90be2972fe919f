// Host threads calling GetDelayTmCnt and RegMessageRecv while the library
// starts and stops: run in a process of its own (export_race_child) whose heap
// fills every freed block, so that a read of a deleted manager shows.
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
    return dir.substr(0, dir.find_last_of('\\') + 1) + "export_race_child.exe";
}

// Sets an environment variable for the children started meanwhile.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const char *value) : m_name(name)
    {
        char old[1024];
        const DWORD n = GetEnvironmentVariableA(name, old, sizeof old);
        m_had = n > 0 && n < sizeof old;
        if (m_had)
            m_old = old;
        SetEnvironmentVariableA(name, value);
    }
    ~ScopedEnvironment() { SetEnvironmentVariableA(m_name, m_had ? m_old.c_str() : nullptr); }

private:
    const char *m_name;
    bool m_had = false;
    std::string m_old;
};

}  // namespace

TEST(ExportRace, DelayCountAndRegistrationWhileTheLibraryStartsAndStops)
{
    const std::string root = testhost::MakeTempDir("export-race");
    runtest::Captured run;
    {
        // Under Wine: heap checks on, which fill freed blocks (0xFEEEFEEE).
        ScopedEnvironment heapChecks("WINEDEBUG", "-all,warn+heap");
        run = runtest::RunCapture("\"" + ChildPath() + "\" \"" + root + "\"", 240000);
    }
    testhost::RemoveTree(root);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished) << "the host process hangs:\n" << run.output;
    EXPECT_EQ(run.exitCode, kPassed) << "exit code 0x" << std::hex << run.exitCode << "\n" << run.output;
}

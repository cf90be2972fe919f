// Every program a host developer runs answers the same way: --help and -h print
// the usage on stdout and exit 0, --version prints the name and the library's
// product version (as in quillon.dll's version resource) and exits 0, and a bad
// argument prints one line naming it and a hint on stderr and exits 2, having
// started nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_capture.h"

namespace {

const DWORD kLimitMs = 60000;

std::string ProgramDir()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n < MAX_PATH ? n : 0);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// The ProductVersion text of quillon.dll's version resource.
std::string LibraryProductVersion()
{
    const std::string dll = ProgramDir() + "quillon.dll";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &ignored);
    if (size == 0)
        return std::string();
    std::vector<char> data(size);
    void *value = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoA(dll.c_str(), 0, size, data.data()) ||
        !VerQueryValueA(data.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length) || length == 0)
        return std::string();
    return std::string(static_cast<const char *>(value));
}

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

runtest::Captured RunTool(const std::string &program, const std::string &args)
{
    return runtest::RunCapture("\"" + ProgramDir() + program + ".exe\" " + args, kLimitMs, true);
}

const char *const kPrograms[] = {"quillon-demo", "quillon-run", "quillon-pgf", "minimal_host", "crtplayer"};

TEST(ToolCommandLines, HelpVersionAndBadArgumentsAlike)
{
    const std::string version = LibraryProductVersion();
    ASSERT_FALSE(version.empty()) << "quillon.dll has a version resource";
    for (const char *name : kPrograms) {
        const std::string program = name;
        SCOPED_TRACE(program);

        const runtest::Captured help = RunTool(program, "--help");
        ASSERT_TRUE(help.finished);
        EXPECT_EQ(help.exitCode, 0u);
        EXPECT_EQ(help.output.compare(0, 7 + program.size(), "usage: " + program), 0) << help.output;
        EXPECT_NE(help.output.find("--version"), std::string::npos) << "the usage lists the common options";
        EXPECT_EQ(help.errors, "");

        const runtest::Captured shortHelp = RunTool(program, "-h");
        ASSERT_TRUE(shortHelp.finished);
        EXPECT_EQ(shortHelp.exitCode, 0u);
        EXPECT_EQ(shortHelp.output, help.output);
        EXPECT_EQ(shortHelp.errors, "");

        const runtest::Captured shown = RunTool(program, "--version");
        ASSERT_TRUE(shown.finished);
        EXPECT_EQ(shown.exitCode, 0u);
        EXPECT_EQ(Lines(shown.output), std::vector<std::string>{program + " " + version});
        EXPECT_EQ(shown.errors, "");

        const runtest::Captured bad = RunTool(program, "--no-such-option");
        ASSERT_TRUE(bad.finished);
        EXPECT_EQ(bad.exitCode, 2u);
        EXPECT_EQ(bad.output, "") << "nothing started, nothing printed on stdout";
        const std::vector<std::string> lines = Lines(bad.errors);
        ASSERT_EQ(lines.size(), 2u) << bad.errors;
        EXPECT_EQ(lines[0].compare(0, program.size() + 2, program + ": "), 0) << lines[0];
        EXPECT_NE(lines[0].find("--no-such-option"), std::string::npos) << "the error names the argument";
        EXPECT_NE(lines[1].find(program + " --help"), std::string::npos) << "the hint names the help option";
    }
}

// Arguments that are wrong without being options: each a one-line error with
// the hint, exit 2, and for minimal_host no start of the library (a start on
// a root would run a scan that deletes content directories).
TEST(ToolCommandLines, MissingAndSurplusArguments)
{
    struct Case {
        const char *program;
        const char *args;
        const char *says;
    };
    const Case cases[] = {
        {"minimal_host", "", "no root directory given"},
        {"minimal_host", "Z:\\nonexistent-root 1x", "SECONDS"},
        {"minimal_host", "Z:\\nonexistent-root 1 2", "too many arguments"},
        {"crtplayer", "", "no file given"},
        {"crtplayer", "a.wmv b.wmv", "b.wmv"},
        {"quillon-pgf", "", "no page file given"},
        {"quillon-pgf", "a.pgf b.pgf", "b.pgf"},
        {"quillon-pgf", "--verify", "--verify"},
        {"quillon-run", "--source", "--source"},
        {"quillon-run", "--source media.wmv", "no program after --"},
        {"quillon-run", "--placeholder 1.5 --source media.wmv -- crtplayer.exe", "--placeholder"},
        {"quillon-run", "-- crtplayer.exe", "--source MEDIA or --url URL is needed"},
        {"quillon-run", "--url http://127.0.0.1/m.wmv --source media.wmv -- crtplayer.exe", "exclude each other"},
        {"quillon-run", "--source media.wmv --bif m.bif -- crtplayer.exe", "--bif goes with --url"},
        {"quillon-run", "--url http://127.0.0.1/m.wmv --connections 0 -- crtplayer.exe", "--connections"},
        {"quillon-demo", "--size 0", "--size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        const runtest::Captured run = RunTool(c.program, c.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_EQ(run.output, "");
        const std::vector<std::string> lines = Lines(run.errors);
        ASSERT_EQ(lines.size(), 2u) << run.errors;
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("--help"), std::string::npos) << lines[1];
    }
}

}  // namespace

// The page file removed, renamed or replaced from outside (by a Linux program,
// as a user or a cleaner would; Windows itself refuses while it is open) while
// a process uses it. Processes that hold it go on with the file they have; new
// processes reach it through the shared mapping; no read is ever wrong; once the
// last process lets go, the next store makes a new page file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_support.h"
#include "storage/page_file_set.h"
#include "storage_test_support.h"

namespace quillon {
namespace {

using test::FakeContent;

constexpr uint64_t kSevenSlots = 30ull << 20;
constexpr int kBlocks = 6;

StoreResult Save(CPageFileSet &set, const FakeContent &c, uint32_t b)
{
    const std::vector<uint8_t> bytes = c.Block(b);
    return set.SaveBlock(c, b, bytes.data(), uint32_t(bytes.size()), Hash20{}).store;
}

std::string Read(CPageFileSet &set, const FakeContent &c, uint32_t b)
{
    const std::vector<uint8_t> expected = c.Block(b);
    std::vector<uint8_t> got(expected.size());
    uint32_t count = 0;
    if (!set.ReadRange(c, b, 0, uint32_t(got.size()), count, got.data()))
        return "missing";
    return got == expected ? "served" : "WRONG";
}

// Results of a check process: per block "<player> <engine>".
std::vector<std::string> Check(const test::ScratchDir &dir, int id)
{
    const std::string file = dir.File("check.txt");
    EXPECT_EQ(0u,
              test::RunWorker("check \"" + file + "\" " + std::to_string(id) + ":" + std::to_string(kBlocks), 120000))
        << "a check read wrong bytes or did not finish";
    std::vector<std::string> out;
    for (const std::string &line : test::ReadLines(file))
        out.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    DeleteFileA(file.c_str());
    return out;
}

std::string Worker(const char *what, int id, int block)
{
    return std::string("store none 0 ") + std::to_string(id) + " " + std::to_string(kBlocks) + " " +
           std::to_string(block) + " -";
}

struct Removal {
    const char *name;
    // Linux command lines; {pgf} is the page file, {dir} its directory.
    std::vector<std::string> commands;
    const char *leftAtPath;  // what the path holds afterwards: "nothing" or "copy"
};

std::string Expand(std::string s, const std::string &pgf, const std::string &dir)
{
    for (size_t at; (at = s.find("{pgf}")) != std::string::npos;)
        s.replace(at, 5, pgf);
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;)
        s.replace(at, 5, dir);
    return s;
}

class PageFileRemoved : public ::testing::TestWithParam<Removal> { };

void PrintTo(const Removal &r, std::ostream *os)
{
    *os << r.name;
}

TEST_P(PageFileRemoved, HoldersGoOnNewcomersUseTheMappingNothingIsWrong)
{
    const Removal &rm = GetParam();
    test::ScratchDir dir(std::string("removed_") + rm.name);
    test::ScopedPgfPath pgf(dir.Path());
    const std::string unixPgf = test::UnixPath(dir.PageFile()), unixDir = test::UnixPath(dir.Path());
    if (unixPgf.empty())
        GTEST_SKIP() << "not under Wine: no Linux program can remove an open file";
    {
        CPageFileSave p(dir.PageFile());
        p.SetFreeBytes(kSevenSlots);
        ASSERT_TRUE(p.Open(true).Opened());
    }
    pgf.Set(dir.Path().c_str());
    FakeContent a(1, kBlocks * kBlockDataSize), b(2, kBlocks * kBlockDataSize);
    {
        CPageFileSet holder;  // a host process that has the page file open throughout
        for (uint32_t k = 0; k < 3; ++k)
            ASSERT_TRUE(Save(holder, a, k).Written());
        // Windows refuses: the file is open without delete sharing.
        EXPECT_FALSE(DeleteFileA(dir.PageFile().c_str()));
        EXPECT_FALSE(MoveFileA(dir.PageFile().c_str(), dir.File("away.pgf").c_str()));

        // Copied under another name and then renamed: the copy is watched for
        // by its name, which must not appear before the copy is whole (block 3
        // is stored next, and a copy still running would take it too).
        const std::string copyCommand = "/bin/sh -c \"/bin/cp --sparse=always '" + unixPgf + "' '" + unixDir +
                                        "/copy.tmp' && /bin/mv '" + unixDir + "/copy.tmp' '" + unixDir + "/copy.pgf'\"";
        if (std::string(rm.leftAtPath) == "copy") {
            ASSERT_TRUE(test::RunUnixProgram(copyCommand, test::PathPresent, dir.File("copy.pgf"), 30000));
        }
        ASSERT_TRUE(Save(holder, a, 3).Written());  // a copy made before lacks block 3
        for (const std::string &command : rm.commands) {
            const std::string line = Expand(command, unixPgf, unixDir);
            const bool last = &command == &rm.commands.back();
            const bool done = last && std::string(rm.leftAtPath) == "copy"
                                  ? test::RunUnixProgram(line, test::PathPresent, dir.PageFile(), 30000)
                                  : test::RunUnixProgram(line, test::PathMissing, dir.PageFile(), 30000);
            ASSERT_TRUE(done) << line;
        }

        // The holder goes on: its stores reach the file it has open, its reads are right.
        EXPECT_TRUE(Save(holder, a, 4).Written());
        for (uint32_t k = 0; k <= 4; ++k)
            EXPECT_EQ("served", Read(holder, a, k)) << k;
        // A new process finds the page file through the mapping, not at the path:
        // it reads every block right, and stores.
        std::vector<std::string> seen = Check(dir, 1);
        ASSERT_EQ(size_t(kBlocks), seen.size());
        for (int k = 0; k <= 4; ++k)
            EXPECT_EQ("served served", seen[k]) << k;
        EXPECT_EQ(0u, test::RunWorker(Worker("store", 2, 0), 120000));
        EXPECT_EQ("served", Read(holder, b, 0));
    }
    // Everyone let go. What the path holds now is the page file of the next start.
    std::vector<std::string> after = Check(dir, 1);
    ASSERT_EQ(size_t(kBlocks), after.size());
    for (int k = 0; k < kBlocks; ++k) {
        if (std::string(rm.leftAtPath) == "copy" && k < 3) {
            EXPECT_EQ("served served", after[k]) << k;  // the old copy's blocks are real blocks
        } else {
            EXPECT_EQ("missing missing", after[k]) << k;
        }
    }
    CPageFileSet next;
    EXPECT_TRUE(Save(next, a, 5).Written());
    EXPECT_EQ("served", Read(next, a, 5));
    EXPECT_TRUE(test::PathPresent(dir.PageFile()));
    DeleteFileA(dir.File("gone.pgf").c_str());
}

const Removal kRemovals[] = {
    {"deleted", {"/bin/rm -f {pgf}"}, "nothing"},
    {"renamed", {"/bin/mv {pgf} {dir}/gone.pgf"}, "nothing"},
    {"replaced_by_an_old_copy", {"/bin/mv {pgf} {dir}/gone.pgf", "/bin/mv {dir}/copy.pgf {pgf}"}, "copy"},
};

INSTANTIATE_TEST_SUITE_P(Outside, PageFileRemoved, ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<Removal> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon

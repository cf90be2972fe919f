/*
 * Builds a real directory tree for each test and checks which paths CollectFilesByExt puts into
 * the caller's list. The fixture makes the tree before a test and removes it afterwards. In
 * between, Collect returns the sorted result of a walk and Paths the sorted expectation, so the
 * order in which the system lists files does not matter.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scan/dir_walk.h"

using quillon::CollectFilesByExt;

namespace {

// A small real tree in the temp directory, removed again afterwards:
//   <top>\outside.bif              (beside the walked directory)
//   <top>\Walk\Movie.BIF, bif.bif, a.bif.bif, x.bifx, notes.txt
//   <top>\Walk\Sub\Inner.Bif
//   <top>\Walk\Sub\Deeper\bif.bif
class DirWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        // Process id and tick count keep runs from meeting in one directory; CreateDirectoryA
        // fails on a name that exists already.
        m_top =
            std::string(temp) + "qdw" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
        m_walk = m_top + "\\Walk";
        // Parents come before children because CreateDirectoryA makes only the last part of a
        // path. The empty string stands for m_top itself.
        for (const char *dir : {"", "\\Walk", "\\Walk\\Sub", "\\Walk\\Sub\\Deeper"})
            ASSERT_TRUE(CreateDirectoryA((m_top + dir).c_str(), nullptr)) << dir;
        for (const char *file :
             {"\\outside.bif", "\\Walk\\Movie.BIF", "\\Walk\\bif.bif", "\\Walk\\a.bif.bif", "\\Walk\\x.bifx",
              "\\Walk\\notes.txt", "\\Walk\\Sub\\Inner.Bif", "\\Walk\\Sub\\Deeper\\bif.bif"})
            MakeFile(m_top + file);
    }

    void TearDown() override { Remove(m_top); }

    static void MakeFile(const std::string &path)
    {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A failed ASSERT leaves only MakeFile: SetUp goes on with the next file, but the test
        // counts as failed.
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
        CloseHandle(h);
    }

    // Works depth first, because RemoveDirectoryA removes only empty directories.
    static void Remove(const std::string &dir)
    {
        WIN32_FIND_DATAA e;
        HANDLE f = FindFirstFileA((dir + "\\*").c_str(), &e);
        if (f != INVALID_HANDLE_VALUE) {
            do {
                std::string name = e.cFileName;
                // Following these two entries would recurse into the same directory again or
                // delete files in the parent.
                if (name == "." || name == "..")
                    continue;
                if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(dir + "\\" + name);
                else
                    DeleteFileA((dir + "\\" + name).c_str());
            } while (FindNextFileA(f, &e));
            // The search handle still refers to the directory, so it is closed before the removal.
            FindClose(f);
        }
        RemoveDirectoryA(dir.c_str());
    }

    std::vector<std::string> Collect(const std::string &dir, const char *filter, int recursive)
    {
        std::vector<std::string> list;
        CollectFilesByExt(dir.c_str(), filter, recursive, list);
        std::sort(list.begin(), list.end());
        return list;
    }

    std::vector<std::string> Paths(std::vector<std::string> tails)
    {
        for (std::string &t : tails)
            t = m_walk + t;
        std::sort(tails.begin(), tails.end());
        return tails;
    }

    std::string m_top;
    std::string m_walk;
};

}  // namespace

TEST_F(DirWalkTest, ExtensionFilterMatchesOnlyAtTheEndAndLowersFileNames)
{
    // Missing on purpose are x.bifx, where the filter is not at the end, and a.bif.bif, which ends
    // in .bif but also contains it earlier. Directory names such as Sub keep their case.
    EXPECT_EQ(Collect(m_walk, ".bif", 1),
              Paths({"\\movie.bif", "\\bif.bif", "\\Sub\\inner.bif", "\\Sub\\Deeper\\bif.bif"}));
}

TEST_F(DirWalkTest, WithoutRecursionOnlyTheDirectoryItself)
{
    EXPECT_EQ(Collect(m_walk, ".bif", 0), Paths({"\\movie.bif", "\\bif.bif"}));
    // A trailing backslash is not doubled.
    EXPECT_EQ(Collect(m_walk + "\\", ".bif", 0), Paths({"\\movie.bif", "\\bif.bif"}));
}

TEST_F(DirWalkTest, StarFilterTakesEveryFileAndNeverClimbsOut)
{
    const std::vector<std::string> all = Collect(m_walk, ".*", 1);
    EXPECT_EQ(all, Paths({"\\movie.bif", "\\bif.bif", "\\a.bif.bif", "\\x.bifx", "\\notes.txt", "\\Sub\\inner.bif",
                          "\\Sub\\Deeper\\bif.bif"}));
    for (const std::string &p : all)
        EXPECT_EQ(p.find("outside"), std::string::npos) << "walked into \"..\": " << p;
}

TEST_F(DirWalkTest, NothingForMissingOrEmptyInput)
{
    std::vector<std::string> list{"kept"};
    CollectFilesByExt(nullptr, ".bif", 1, list);
    CollectFilesByExt("", ".bif", 1, list);
    CollectFilesByExt((m_top + "\\NoSuchDir").c_str(), ".bif", 1, list);
    CollectFilesByExt(m_walk.c_str(), nullptr, 1, list);
    EXPECT_EQ(list, std::vector<std::string>{"kept"}) << "found files are appended; nothing else changes";
}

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
//   <top>\Walk\Sub\Жук中\Ключ.BIF (names no ANSI code page of the West holds)
class DirWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        m_top = std::wstring(temp) + L"qdw" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(GetTickCount());
        m_walk = m_top + L"\\Walk";
        for (const wchar_t *dir :
             {L"", L"\\Walk", L"\\Walk\\Sub", L"\\Walk\\Sub\\Deeper", L"\\Walk\\Sub\\\u0416\u0443\u043a\u4e2d"})
            ASSERT_TRUE(CreateDirectoryW((m_top + dir).c_str(), nullptr));
        for (const wchar_t *file :
             {L"\\outside.bif", L"\\Walk\\Movie.BIF", L"\\Walk\\bif.bif", L"\\Walk\\a.bif.bif", L"\\Walk\\x.bifx",
              L"\\Walk\\notes.txt", L"\\Walk\\Sub\\Inner.Bif", L"\\Walk\\Sub\\Deeper\\bif.bif",
              L"\\Walk\\Sub\\\u0416\u0443\u043a\u4e2d\\\u041a\u043b\u044e\u0447.BIF"})
            MakeFile(m_top + file);
    }

    void TearDown() override { Remove(m_top); }

    static void MakeFile(const std::wstring &path)
    {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }

    static void Remove(const std::wstring &dir)
    {
        WIN32_FIND_DATAW e;
        HANDLE f = FindFirstFileW((dir + L"\\*").c_str(), &e);
        if (f != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = e.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(dir + L"\\" + name);
                else
                    DeleteFileW((dir + L"\\" + name).c_str());
            } while (FindNextFileW(f, &e));
            FindClose(f);
        }
        RemoveDirectoryW(dir.c_str());
    }

    std::vector<std::wstring> Collect(const std::wstring &dir, const wchar_t *filter, int recursive)
    {
        std::vector<std::wstring> list;
        CollectFilesByExt(dir.c_str(), filter, recursive, list);
        std::sort(list.begin(), list.end());
        return list;
    }

    std::vector<std::wstring> Paths(std::vector<std::wstring> tails)
    {
        for (std::wstring &t : tails)
            t = m_walk + t;
        std::sort(tails.begin(), tails.end());
        return tails;
    }

    std::wstring m_top;
    std::wstring m_walk;
};

}  // namespace

TEST_F(DirWalkTest, ExtensionFilterMatchesOnlyAtTheEndAndLowersFileNames)
{
    // Only A-Z are lowered; the other letters keep their case.
    EXPECT_EQ(Collect(m_walk, L".bif", 1),
              Paths({L"\\movie.bif", L"\\bif.bif", L"\\Sub\\inner.bif", L"\\Sub\\Deeper\\bif.bif",
                     L"\\Sub\\\u0416\u0443\u043a\u4e2d\\\u041a\u043b\u044e\u0447.bif"}));
}

TEST_F(DirWalkTest, WithoutRecursionOnlyTheDirectoryItself)
{
    EXPECT_EQ(Collect(m_walk, L".bif", 0), Paths({L"\\movie.bif", L"\\bif.bif"}));
    // A trailing backslash is not doubled.
    EXPECT_EQ(Collect(m_walk + L"\\", L".bif", 0), Paths({L"\\movie.bif", L"\\bif.bif"}));
}

TEST_F(DirWalkTest, StarFilterTakesEveryFileAndNeverClimbsOut)
{
    const std::vector<std::wstring> all = Collect(m_walk, L".*", 1);
    EXPECT_EQ(all, Paths({L"\\movie.bif", L"\\bif.bif", L"\\a.bif.bif", L"\\x.bifx", L"\\notes.txt",
                          L"\\Sub\\inner.bif", L"\\Sub\\Deeper\\bif.bif",
                          L"\\Sub\\\u0416\u0443\u043a\u4e2d\\\u041a\u043b\u044e\u0447.bif"}));
    for (const std::wstring &p : all)
        EXPECT_EQ(p.find(L"outside"), std::wstring::npos) << "walked into \"..\"";
}

TEST_F(DirWalkTest, NothingForMissingOrEmptyInput)
{
    std::vector<std::wstring> list{L"kept"};
    CollectFilesByExt(nullptr, L".bif", 1, list);
    CollectFilesByExt(L"", L".bif", 1, list);
    CollectFilesByExt((m_top + L"\\NoSuchDir").c_str(), L".bif", 1, list);
    CollectFilesByExt(m_walk.c_str(), nullptr, 1, list);
    EXPECT_EQ(list, std::vector<std::wstring>{L"kept"}) << "found files are appended; nothing else changes";
}

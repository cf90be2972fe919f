// CFileVersionInfo on the registration test libraries built beside this program,
// each with a chosen version resource.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/file_version_info.h"

using quillon::CFileVersionInfo;
using quillon::VersionParts;

namespace {

// Gives a full path, so the result does not depend on the current directory. The + 1 keeps the
// backslash.
std::string BinFile(const char *name)
{
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe);
    return dir.substr(0, dir.find_last_of('\\') + 1) + name;
}

}  // namespace

TEST(CFileVersionInfo, ReadsFixedInfoAndStringsOfTheFirstTranslation)
{
    struct Case {
        const char *file;
        VersionParts product;
        VersionParts fileVersion;
        const char *company;
        size_t descriptionLength;
    } cases[] = {
        // A 600-character description is kept to 519 characters.
        {"sr_2_1_0_12.dll", {2, 1, 0, 12}, {2, 1, 0, 12}, "Quillon tests", 519},
        {"sr_2_1_3_0.dll", {2, 1, 3, 0}, {1, 0, 0, 0}, "Quillon tests", 25},
        // No translation table: the numbers are read, the strings stay empty.
        {"sr_notrans.dll", {3, 0, 0, 0}, {3, 0, 0, 1}, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = BinFile(c.file);
        CFileVersionInfo info(path.c_str());
        EXPECT_STREQ(info.GetPath(), path.c_str());
        EXPECT_TRUE(info.HasBlock());
        EXPECT_EQ(info.GetProductVersion(), c.product);
        EXPECT_EQ(info.GetFileVersion(), c.fileVersion);
        EXPECT_EQ(info.GetFileOS(), static_cast<DWORD>(VOS_NT_WINDOWS32));
        EXPECT_EQ(info.GetFileType(), static_cast<DWORD>(VFT_DLL));
        EXPECT_EQ(info.GetFileFlags(), 0u);
        EXPECT_STREQ(info.GetCompanyName(), c.company);
        EXPECT_EQ(std::strlen(info.GetFileDescription()), c.descriptionLength);
        // An empty company marks the row without a translation table, where the product name must
        // be empty as well.
        EXPECT_STREQ(info.GetProductName(), *c.company ? "Quillon registration test" : "");
        info.FreeBlock();
        EXPECT_FALSE(info.HasBlock());
        EXPECT_EQ(info.GetProductVersion(), c.product) << "the numbers outlive the block";
    }
}

TEST(CFileVersionInfo, FileWithoutResourceOrMissingReadsAsZero)
{
    // 3 + 700 + 4 = 707 characters, far beyond MAX_PATH. No file is read, yet GetPath must still
    // return the first 519 characters; the two shorter paths come back whole.
    std::string longPath = "C:\\" + std::string(700, 'x') + ".dll";
    for (std::string path : {BinFile("sr_noversion.dll"), BinFile("no-such-file.dll"), longPath}) {
        SCOPED_TRACE(path.substr(0, 60));
        CFileVersionInfo info(path.c_str());
        // A file without a version resource and a missing file look alike to the caller: no block,
        // zero numbers and empty strings.
        EXPECT_FALSE(info.HasBlock());
        EXPECT_EQ(info.GetProductVersion(), (VersionParts{0, 0, 0, 0}));
        EXPECT_EQ(info.GetFileVersion(), (VersionParts{0, 0, 0, 0}));
        EXPECT_EQ(info.GetFileType(), 0u);
        EXPECT_STREQ(info.GetCompanyName(), "");
        EXPECT_STREQ(info.GetFileDescription(), "");
        EXPECT_EQ(std::strlen(info.GetPath()), std::min<size_t>(path.size(), 519));
    }
    // A null path is accepted and reads as an empty one.
    CFileVersionInfo none(nullptr);
    EXPECT_STREQ(none.GetPath(), "");
}

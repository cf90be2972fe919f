// Drive choice and the "pgfpath" value, without system calls.
#include <gtest/gtest.h>

#include "storage/drive_choice.h"

namespace quillon {
namespace {

constexpr uint64_t kGiB = 1ull << 30;

// Free space is compared in whole 2 MiB units, and a later drive wins a tie. With 4194309 and
// 4194304 bytes free, C and E both have 2 units, so E is chosen. The result carries the winner's
// exact byte count, not the rounded one.
TEST(DriveChoice, PicksTheFixedDriveWithMostFreeUnits)
{
    struct Case {
        const char *what;
        std::vector<DriveCandidate> drives;
        uint8_t index;
        uint64_t freeBytes;
    } cases[] = {
        {"equal drives: the later wins", {{'C', true, false, 30 * kGiB}, {'D', true, false, 30 * kGiB}}, 3, 30 * kGiB},
        {"D excluded", {{'C', true, false, 30 * kGiB}, {'D', true, true, 30 * kGiB}}, 2, 30 * kGiB},
        {"more free wins", {{'C', true, false, 40 * kGiB}, {'D', true, false, 30 * kGiB}}, 2, 40 * kGiB},
        {"same 2 MiB units tie", {{'C', true, false, 4194304 + 5}, {'E', true, false, 4194304}}, 4, 4194304},
        {"not fixed is skipped", {{'C', false, false, 90 * kGiB}, {'D', true, false, 1}}, 3, 1},
        {"first eligible with nothing free", {{'C', true, false, 0}}, 2, 0},
        {"none eligible", {{'C', true, true, kGiB}, {'D', false, false, kGiB}}, 0, 0},
        {"no drives", {}, 0, 0},
        {"lower-case letter", {{'z', true, false, kGiB}}, 25, kGiB},
    };
    for (const Case &c : cases) {
        // The index counts from A, in either letter case, so 'D' gives 3 and 'z' gives 25.
        const DriveChoice d = PickCacheDrive(c.drives);
        EXPECT_EQ(c.index, d.index) << c.what;
        EXPECT_EQ(c.freeBytes, d.freeBytes) << c.what;
    }
}

TEST(DriveChoice, PageFilePaths)
{
    EXPECT_EQ("E:\\cache\\lmrds.pgf", PageFilePathInDir("E:\\cache"));
    // A separator is added only where the directory does not already end in one.
    EXPECT_EQ("E:\\cache\\lmrds.pgf", PageFilePathInDir("E:\\cache\\"));
    EXPECT_EQ("D:\\lmrds.pgf", PageFilePathInDir("D:\\"));
    EXPECT_EQ("A:\\lmrds.pgf", PageFilePathOnDrive(0));
    EXPECT_EQ("D:\\lmrds.pgf", PageFilePathOnDrive(3));

    EXPECT_EQ("E:\\cache", PageFileDirOfPath("E:\\cache\\lmrds.pgf"));
    // A root keeps its backslash, because "D:" alone means the current directory on that drive.
    EXPECT_EQ("D:\\", PageFileDirOfPath("D:\\lmrds.pgf"));
    EXPECT_EQ("", PageFileDirOfPath("lmrds.pgf"));

    // A value that names the page file itself counts as its directory.
    EXPECT_EQ("E:\\cache", PageFileDirFromSetting("E:\\cache\\lmrds.pgf"));
    // The file name is matched without regard to case.
    EXPECT_EQ("E:\\cache", PageFileDirFromSetting("E:\\cache\\LMRDS.PGF"));
    EXPECT_EQ("D:\\", PageFileDirFromSetting("D:\\lmrds.pgf"));
    EXPECT_EQ("E:\\cache", PageFileDirFromSetting("E:\\cache"));
    EXPECT_EQ("E:\\cache\\", PageFileDirFromSetting("E:\\cache\\"));
    // The name must match a whole path component; this value only ends in the same letters and
    // stays a directory.
    EXPECT_EQ("E:\\xlmrds.pgf", PageFileDirFromSetting("E:\\xlmrds.pgf"));
    EXPECT_EQ("", PageFileDirFromSetting(""));
}

}  // namespace
}  // namespace quillon

// The file wrapper on real files under Wine.
#include <gtest/gtest.h>

#include <cstring>

#include "blockinfo/disk_file.h"
#include "temp_dir.h"

namespace quillon {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// Exercises CDiskFile on real files: how names are resolved, reading and writing at offsets,
// seeking, changing the length, and who closes a handle. A wrapper is built with a root directory
// and then opens a name or attaches an existing handle; the calls that work on contents need that
// open file. Results are checked through the wrapper and, after Close, often by reading the file
// independently.
TEST(DiskFile, NamesWithoutBackslashAreTakenFromTheRoot)
{
    TempDir dir;
    CDiskFile file(dir.Path().c_str());
    EXPECT_EQ(file.Resolve("a.bin"), dir / "a.bin");
    // One backslash is enough to leave a name unchanged, even when the path is relative.
    EXPECT_EQ(file.Resolve("x\\a.bin"), "x\\a.bin");
    EXPECT_EQ(file.Resolve("C:\\a.bin"), "C:\\a.bin");

    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    *strrchr(exe, '\\') = '\0';
    // A null or empty root falls back to the directory of the running program, without a trailing
    // backslash.
    EXPECT_EQ(CDiskFile(nullptr).RootDir(), exe);
    EXPECT_EQ(CDiskFile("").RootDir(), exe);

    ASSERT_TRUE(WriteWholeFile(dir / "a.bin", "abc", 3));
    CreateDirectoryA((dir / "sub").c_str(), nullptr);
    EXPECT_TRUE(file.Exists("a.bin"));
    EXPECT_TRUE(file.Exists((dir / "a.bin").c_str()));
    EXPECT_FALSE(file.Exists("sub"));
    EXPECT_FALSE(file.Exists("missing"));
    EXPECT_TRUE(CDiskFile::DirectoryExists((dir / "sub").c_str()));
    EXPECT_FALSE(CDiskFile::DirectoryExists((dir / "a.bin").c_str()));
    EXPECT_FALSE(CDiskFile::DirectoryExists((dir / "missing").c_str()));

    EXPECT_FALSE(file.Open("missing", false));
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.Open("a.bin", false));
    EXPECT_EQ(file.FullPath(), dir / "a.bin");
    EXPECT_EQ(file.GetSize(), 3u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.FullPath(), "");
}

TEST(DiskFile, WriteAtExtendsReadAtClampsReadAllTerminates)
{
    TempDir dir;
    CDiskFile file(dir.Path().c_str());
    ASSERT_TRUE(file.Open("w.bin", true));  // created
    // Writing past the end of the empty file extends it to 10 + 3 = 13 bytes; the gap reads back
    // as zeros below.
    EXPECT_TRUE(file.WriteAt("xyz", 3, 10));
    EXPECT_EQ(file.GetSize(), 13u);
    EXPECT_FALSE(file.WriteAt(nullptr, 3, 0));
    // A write of zero bytes counts as a failure, not as a successful no-op.
    EXPECT_FALSE(file.WriteAt("q", 0, 0));
    EXPECT_TRUE(file.WriteAt("AB", 2, 1));

    char buf[100];
    std::memset(buf, '#', sizeof buf);
    // 13 - 9 = 4 bytes remain: one zero from the gap and xyz. The fifth character is still the
    // filler, so nothing was written beyond the returned count.
    EXPECT_EQ(file.ReadAt(buf, 100, 9), 4u);
    EXPECT_EQ(std::string(buf, 5), std::string("\0xyz#", 5));
    EXPECT_EQ(file.ReadAt(buf, 100, 13), 0u);
    EXPECT_EQ(file.ReadAt(buf, 0, 0), 0u);
    EXPECT_EQ(file.ReadAt(nullptr, 5, 0), 0u);

    const uint8_t *all = file.ReadAll();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(file.DataLength(), 13u);
    // Compares 14 bytes: the 13 of the file and the terminating zero, which DataLength leaves out.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(all), 14), std::string("\0AB\0\0\0\0\0\0\0xyz\0", 14));
    file.FreeData();
    EXPECT_EQ(file.DataLength(), 0u);
    file.Close();
    EXPECT_EQ(ReadWholeFile(dir / "w.bin"), std::string("\0AB\0\0\0\0\0\0\0xyz", 13));

    // Opening for writing keeps what is there.
    ASSERT_TRUE(file.Open("w.bin", true));
    EXPECT_EQ(file.GetSize(), 13u);
    file.Close();
    // A handle opened for reading cannot be written.
    ASSERT_TRUE(file.Open("w.bin", false));
    EXPECT_FALSE(file.WriteAt("zz", 2, 0));
    file.Close();

    ASSERT_TRUE(WriteWholeFile(dir / "empty", "", 0));
    ASSERT_TRUE(file.Open("empty", false));
    // An empty file gives null although Open succeeded, so null from ReadAll does not by itself
    // mean a read error.
    EXPECT_EQ(file.ReadAll(), nullptr);
    EXPECT_EQ(file.DataLength(), 0u);
}

TEST(DiskFile, SeekAndSetLength)
{
    TempDir dir;
    CDiskFile file(dir.Path().c_str());
    // Without an open file both calls fail.
    EXPECT_FALSE(file.Seek(0, -1));
    EXPECT_FALSE(file.SetLength(5));
    ASSERT_TRUE(file.Open("s.bin", true));
    ASSERT_TRUE(file.WriteAt("0123456789", 10, 0));
    EXPECT_TRUE(file.SetLength(5));
    EXPECT_EQ(file.GetSize(), 5u);
    EXPECT_TRUE(file.SetLength(20));
    EXPECT_EQ(file.GetSize(), 20u);
    // Negative length: the file ends at the current position.
    EXPECT_TRUE(file.Seek(7, -1));
    EXPECT_TRUE(file.SetLength(-1));
    EXPECT_EQ(file.GetSize(), 7u);
    // From the length 7 this moves to 5, the next step to 4, and the file is cut there, leaving
    // 0123.
    EXPECT_TRUE(file.Seek(-2, 1));  // from the end
    EXPECT_TRUE(file.Seek(-1, 0));  // from the current position
    EXPECT_TRUE(file.SetLength(-1));
    EXPECT_EQ(file.GetSize(), 4u);
    EXPECT_FALSE(file.Seek(-1, -1));  // before the start
    file.Close();
    EXPECT_EQ(ReadWholeFile(dir / "s.bin"), "0123");
}

TEST(DiskFile, AttachedHandleOutlivesTheWrapper)
{
    TempDir dir;
    ASSERT_TRUE(WriteWholeFile(dir / "h.bin", "hello", 5));
    HANDLE h = CreateFileA((dir / "h.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    {
        CDiskFile file(dir.Path().c_str());
        // The rejected handle does not stop the wrapper from taking a good one next.
        EXPECT_FALSE(file.Attach(INVALID_HANDLE_VALUE));
        ASSERT_TRUE(file.Attach(h));
        char buf[5];
        EXPECT_EQ(file.ReadAt(buf, 5, 0), 5u);
        EXPECT_EQ(std::string(buf, 5), "hello");
    }
    // The destructor leaves an attached handle to its owner, so the caller must still close it.
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);  // still open
    {
        CDiskFile file(dir.Path().c_str());
        ASSERT_TRUE(file.Attach(h));
        file.Close();  // an explicit Close closes it
    }
    // The size query fails because the handle was closed through the wrapper, so the test must not
    // close it again.
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
}

}  // namespace
}  // namespace quillon

// Block-info files on disk: written by the writer, read with LoadBifFile.
#include <gtest/gtest.h>

#include <vector>

#include "blockinfo/bif_layout.h"
#include "blockinfo/bif_writer.h"
#include "blockinfo/file_piece_info.h"
#include "temp_dir.h"

namespace quillon {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// Writes block-info files from generated media into temporary directories, loads them back and
// compares the fields with the input. The media bytes depend on nothing but the length, so a rerun
// gets the same hashes and IDs. The ID a writer returns names the subdirectory that holds bif.bif,
// so a path can be built only after the write. Two tests reuse one CFilePieceInfo for good and bad
// loads, to show that a failed load drops what an earlier one left.
std::vector<uint8_t> Media(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 777;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly: the lowest byte has a period of 256.
        // Bits 16 to 23 repeat after 2^24 steps, more than the largest buffer used here.
        b = uint8_t(x >> 16);
    }
    return v;
}

TEST(BifFileOnDisk, WrittenFilesLoadInBothCheckModes)
{
    TempDir root;
    const std::vector<uint8_t> media = Media(2 * 2097152 + 777);
    // The ID comes from the media and not from the options, so the second pass overwrites the file
    // of the first in the same directory.
    for (bool crc : {false, true}) {
        BifWriteOptions o;
        o.crcCheck = crc;
        o.title = "clip";
        std::string id, error;
        ASSERT_TRUE(WriteBifFile(root.Path(), media.data(), uint32_t(media.size()), o, id, &error)) << error;
        // 32 characters of 5 bits carry the 160 bits of a SHA-1 digest.
        ASSERT_EQ(id.size(), 32u);
        const std::string path = root / id + "\\bif.bif";
        CFilePieceInfo info;
        ASSERT_TRUE(info.LoadBifFile(path.c_str())) << crc;
        EXPECT_EQ(info.Path(), path);
        EXPECT_EQ(info.BlockCount(), 3u);
        EXPECT_EQ(info.BlockSize(), 2097152u);
        // The last block holds the remainder: 4195081 - 2 * 2097152 = 777.
        EXPECT_EQ(info.BlockLength(2), 777u);
        EXPECT_EQ(info.HasCrcTag(), crc);
        EXPECT_EQ(info.Title(), "clip");
        EXPECT_EQ(ContentIdOf(info.WholeFileHash()), id);
    }
}

TEST(BifFileOnDisk, StreamingWriterMatchesTheInMemoryOne)
{
    // Two roots are needed because both writers produce the same ID; in one root the second file
    // would replace the first.
    TempDir root, other;
    const std::vector<uint8_t> media = Media(5 * 1048576 + 123);
    const std::string mediaPath = other / "clip.wmv";
    ASSERT_TRUE(WriteWholeFile(mediaPath, media.data(), media.size()));
    for (bool crc : {false, true}) {
        BifWriteOptions o;
        o.crcCheck = crc;
        o.indexOffset = 5 * 1048576;
        std::string a, b, error;
        ASSERT_TRUE(WriteBifFileFromMedia(root.Path(), mediaPath, o, a, &error)) << error;
        const std::string streamed = ReadWholeFile(root / a + "\\bif.bif");
        ASSERT_TRUE(WriteBifFile(other.Path(), media.data(), uint32_t(media.size()), o, b, &error)) << error;
        EXPECT_EQ(a, b);
        std::string named;
        ASSERT_TRUE(ContentIdOfMediaFile(mediaPath, named, &error)) << error;
        EXPECT_EQ(named, a) << "the ID from the samples alone names the same directory";
        EXPECT_EQ(streamed, ReadWholeFile(other / b + "\\bif.bif"));
        CFilePieceInfo info;
        ASSERT_TRUE(info.LoadBifFile((root / a + "\\bif.bif").c_str()));
        // The index runs from its offset to the end of the media: 5243003 - 5242880 = 123.
        EXPECT_EQ(info.IndexLength(), 123u);
    }
    std::string id, error;
    EXPECT_FALSE(WriteBifFileFromMedia(root.Path(), other / "missing.wmv", BifWriteOptions(), id, &error));
    EXPECT_FALSE(error.empty());
    // Cleared so that the message of the first failure cannot satisfy the second check.
    error.clear();
    EXPECT_FALSE(ContentIdOfMediaFile(other / "missing.wmv", id, &error));
    EXPECT_FALSE(error.empty());
}

TEST(BifFileOnDisk, RewritingReplacesALongerOldFile)
{
    TempDir root;
    const std::vector<uint8_t> media = Media(100000);
    BifWriteOptions o;
    o.headerText = std::string(2000, 'h');
    std::string id;
    ASSERT_TRUE(WriteBifFile(root.Path(), media.data(), 100000, o, id));
    // The header text does not enter the ID, so this write hits the same path with a file 1995
    // bytes shorter. Old bytes left at the end would show up here.
    o.headerText = "short";
    ASSERT_TRUE(WriteBifFile(root.Path(), media.data(), 100000, o, id));
    CFilePieceInfo info;
    ASSERT_TRUE(info.LoadBifFile((root / id + "\\bif.bif").c_str()));
    EXPECT_EQ(info.HeaderText(), "short");
}

TEST(BifFileOnDisk, OnlyFullPathsLoad)
{
    TempDir dir;
    const std::vector<uint8_t> media = Media(3000);
    std::vector<uint8_t> file;
    std::string id;
    ASSERT_TRUE(BuildBifFile(media.data(), 3000, BifWriteOptions(), file, id));
    ASSERT_TRUE(WriteWholeFile(dir / "bif.bif", file.data(), file.size()));
    CreateDirectoryA((dir / "NO_CDiskFileRootPath").c_str(), nullptr);
    // Valid copies lie both in the directory made current below and in this subdirectory, so a
    // bare name cannot be refused merely because no file was found.
    ASSERT_TRUE(WriteWholeFile(dir / "NO_CDiskFileRootPath\\bif.bif", file.data(), file.size()));

    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.Path().c_str()));
    CFilePieceInfo info;
    EXPECT_FALSE(info.LoadBifFile("bif.bif"));
    EXPECT_FALSE(info.LoadBifFile(nullptr));
    EXPECT_TRUE(info.LoadBifFile((dir / "bif.bif").c_str()));
    // Restored before dir goes out of scope, since Windows does not delete a directory that is
    // current for a process.
    SetCurrentDirectoryA(previous);

    EXPECT_FALSE(info.LoadBifFile((dir / "missing\\bif.bif").c_str()));
    CreateDirectoryA((dir / "d").c_str(), nullptr);
    // A directory with the file's name: the path exists but has no contents to read.
    CreateDirectoryA((dir / "d\\bif.bif").c_str(), nullptr);
    EXPECT_FALSE(info.LoadBifFile((dir / "d\\bif.bif").c_str()));
    // The full path loaded successfully above, so this shows that the later failures reset the
    // object.
    EXPECT_FALSE(info.IsLoaded());
}

TEST(BifFileOnDisk, FilesOf51200BytesOrMoreAreRefused)
{
    TempDir dir;
    // 2048 blocks of 16 bytes with CRCs: a body of 49267 bytes.
    const std::vector<uint8_t> media = Media(2048 * 16);
    BifWriteOptions o;
    o.crcCheck = true;
    o.blockSize = 16;
    // 1911 header characters, the body and 21 further bytes make 51199, the largest size that
    // loads.
    o.headerText = std::string(51199 - 49267 - 21, 'h');
    std::vector<uint8_t> file;
    std::string id;
    ASSERT_TRUE(BuildBifFile(media.data(), uint32_t(media.size()), o, file, id));
    ASSERT_EQ(file.size(), 51199u);
    ASSERT_TRUE(WriteWholeFile(dir / "ok.bif", file.data(), file.size()));
    // One more header character in front gives 51200 bytes and leaves the rest unchanged, so size
    // is what separates the two files.
    file.insert(file.begin(), 'h');
    ASSERT_TRUE(WriteWholeFile(dir / "big.bif", file.data(), file.size()));
    CFilePieceInfo info;
    EXPECT_TRUE(info.LoadBifFile((dir / "ok.bif").c_str()));
    EXPECT_FALSE(info.LoadBifFile((dir / "big.bif").c_str()));
    EXPECT_EQ(info.BlockCount(), 0u);
}

}  // namespace
}  // namespace quillon

// The write path's rules: block sizes, the index copy, failed checks and
// stores, in a real host process.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host_support.h"
#include "serving_fixture.h"

namespace {

class WritePath : public testhost::ServingFixture {
protected:
    // Reads [at, at + n) through a download-engine handle, which never waits:
    // true when the bytes are there and equal the media.
    bool EngineReads(HANDLE engine, uint32_t at, uint32_t n)
    {
        std::vector<uint8_t> buf(n);
        SetFilePointer(engine, static_cast<LONG>(at), nullptr, FILE_BEGIN);
        DWORD got = 0;
        if (!ReadFile(engine, buf.data(), n, &got, nullptr) || got != n)
            return false;
        return std::memcmp(buf.data(), content.media.data() + at, n) == 0;
    }
    static std::string ExeDir()
    {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string s = path;
        return s.substr(0, s.rfind('\\') + 1);
    }
    static std::string ReadAll(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace

TEST_F(WritePath, LastBlocksOfEverySizeAreStoredAndServed)
{
    // Block counts and last-block lengths worked out by hand for each size.
    struct Case {
        uint32_t size;
        bool crc;
        uint32_t blocks, lastLength;
    };
    const Case cases[] = {
        {5000000, false, 3, 805696},  // 5000000 - 2 * 2097152
        {4194304, true, 2, 2097152},  // two whole blocks: the last is not empty
        {16385, true, 1, 16385},      // one piece and one byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        Start(c.size, c.crc);
        HANDLE engine = OpenEngine();
        ASSERT_NE(engine, INVALID_HANDLE_VALUE);
        for (uint32_t b = 0; b + 1 < c.blocks; ++b)
            ASSERT_TRUE(WriteBlock(engine, b)) << "block " << b;
        // The last block, piece by piece: it is complete, checked and stored
        // with its last byte, and not before.
        const uint32_t first = (c.blocks - 1) * kBlock;
        for (uint32_t at = 0; at < c.lastLength; at += kPiece) {
            const uint32_t n = std::min(kPiece, c.lastLength - at);
            if (at + n == c.lastLength) {
                EXPECT_FALSE(EngineReads(engine, first, c.lastLength)) << "complete before its last piece";
            }
            SetFilePointer(engine, static_cast<LONG>(first + at), nullptr, FILE_BEGIN);
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(engine, content.media.data() + first + at, n, &written, nullptr)) << at;
            EXPECT_EQ(written, n);
        }
        EXPECT_TRUE(EngineReads(engine, first, c.lastLength));
        // Every byte is back, read through a player and a download engine.
        HANDLE player = OpenPlayer();
        std::vector<uint8_t> all(c.size + 100);
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(player, all.data(), c.size + 100, &got, nullptr));
        ASSERT_EQ(got, c.size);
        EXPECT_EQ(std::memcmp(all.data(), content.media.data(), c.size), 0);
        EXPECT_TRUE(EngineReads(engine, c.size - 10, 10));
        CloseHandle(player);
        CloseHandle(engine);
        TearDown();
        root.clear();
    }
}

TEST_F(WritePath, TheFirstWriteAtTheIndexGoesToTheIndexCopyOnly)
{
    const uint32_t index = 3 * kPiece;  // index range: from there to the end
    Start(5000000, true, index);
    HANDLE engine = OpenEngine();
    HANDLE player = OpenPlayer();
    ASSERT_TRUE(WritePieces(engine, 0, 0, 3));
    ASSERT_TRUE(WritePieces(engine, 0, 3, 4));  // the index's first piece: the copy
    // The index copy serves the player from memory.
    std::vector<uint8_t> buf(kPiece);
    SetFilePointer(player, static_cast<LONG>(index), nullptr, FILE_BEGIN);
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(player, buf.data(), kPiece, &got, nullptr));
    ASSERT_EQ(got, kPiece);
    EXPECT_EQ(std::memcmp(buf.data(), content.media.data() + index, kPiece), 0);
    // Block 0 is not complete until that piece is written a second time.
    ASSERT_TRUE(WritePieces(engine, 0, 4, 128));
    EXPECT_FALSE(EngineReads(engine, 0, 4 * kPiece)) << "piece 3 is missing from the block";
    ASSERT_TRUE(WritePieces(engine, 0, 3, 4));
    EXPECT_TRUE(EngineReads(engine, 0, kBlock));
    CloseHandle(player);
    CloseHandle(engine);
}

TEST_F(WritePath, ABlockThatFailsItsCheckIsDroppedAndDumpedWhileLogsAreOn)
{
    std::string config = ExeDir() + "lmrcdn_config.ini";
    std::ofstream(config, std::ios::binary) << "[debug]\r\nopen_hook_log=1\r\n";
    for (bool crc : {true, false}) {
        SCOPED_TRACE(crc ? "crc" : "hash");
        DeleteFileA((ExeDir() + "1.pbf").c_str());
        DeleteFileA((ExeDir() + "WriteBlockErr.log").c_str());
        Start(5000000, crc, 0xFFFFFFFFu, crc ? 21 : 22);
        HANDLE engine = OpenEngine();
        std::vector<uint8_t> bad = content.media;
        bad[kBlock + 16383] ^= 0x5A;  // a sampled byte of block 1 (last 512 of a piece)
        ASSERT_TRUE(WritePieces(engine, 1, 0, 127, bad.data()));
        SetLastError(0);
        // The write that completes the block reports its bytes but fails.
        SetFilePointer(engine, static_cast<LONG>(kBlock + 127 * kPiece), nullptr, FILE_BEGIN);
        DWORD n = 0;
        EXPECT_FALSE(WriteFile(engine, bad.data() + kBlock + 127 * kPiece, kPiece, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CRC)) << "its pieces must be written again";
        EXPECT_EQ(n, kPiece);
        EXPECT_EQ(SetFilePointer(engine, 0, nullptr, FILE_CURRENT), 2 * kBlock) << "the position advanced";
        EXPECT_FALSE(EngineReads(engine, kBlock, 100)) << "the block is gone from memory";
        if (!crc) {
            EXPECT_EQ(ReadAll(ExeDir() + "1.pbf").size(), kBlock) << "the dump lies beside the logs";
            EXPECT_NE(ReadAll(ExeDir() + "WriteBlockErr.log").find("BlockNo:1, "), std::string::npos);
        }
        // Written again with the right bytes, it is stored.
        EXPECT_TRUE(WriteBlock(engine, 1));
        EXPECT_TRUE(EngineReads(engine, kBlock, kBlock));
        CloseHandle(engine);
        TearDown();
        root.clear();
    }
    DeleteFileA(config.c_str());
    // Without logs, nothing is dumped.
    DeleteFileA((ExeDir() + "1.pbf").c_str());
    Start(5000000, false, 0xFFFFFFFFu, 23);
    HANDLE engine = OpenEngine();
    std::vector<uint8_t> bad = content.media;
    bad[kBlock + 16383] ^= 1;
    EXPECT_FALSE(WritePieces(engine, 1, 0, 128, bad.data()));
    EXPECT_EQ(GetFileAttributesA((ExeDir() + "1.pbf").c_str()), INVALID_FILE_ATTRIBUTES);
    CloseHandle(engine);
    for (const char *log : {"WriteBlockErr", "write_fun", "save_pice", "unload_block", "openfile_fun", "OpenFile",
                            "Handle2Info", "ReadFile", "readfile_fun", "read_send_msg"})
        DeleteFileA((ExeDir() + log + ".log").c_str());
}

TEST_F(WritePath, AStoreThatFailsKeepsTheBlockAndTheNextWriteRetries)
{
    Start(5000000, true);
    // The page file's name is taken by a directory: it cannot be created, and
    // every store fails.
    ASSERT_TRUE(CreateDirectoryA((pgf + "\\lmrds.pgf").c_str(), nullptr));
    HANDLE engine = OpenEngine();
    SetLastError(0);
    EXPECT_FALSE(WriteBlock(engine, 0)) << "not stored";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT)) << "a later write retries the store";
    EXPECT_TRUE(EngineReads(engine, 0, kBlock)) << "still served from memory";
    // The next write into the block tries the store again (and fails again).
    SetLastError(0);
    EXPECT_FALSE(WritePieces(engine, 0, 5, 6));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    EXPECT_TRUE(EngineReads(engine, 0, kBlock));
    // Without a block manager's block there is nothing to retry: other blocks
    // are still accepted piece by piece.
    EXPECT_TRUE(WritePieces(engine, 1, 0, 10));
    CloseHandle(engine);
}

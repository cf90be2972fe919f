// A download engine whose "block" path is a real file, in a real host process:
// its writes go into blocks and the page file, its reads are served by the
// library and never from the file, and a block stored in an earlier session is
// checked against the block-info file before the engine first reads it back.
//
// File calls made after the library starts or stops are in functions of their
// own that are not inlined: the compiler may keep an import slot's value in a
// register across a start, a stop or an unload, and call a stale address.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host_support.h"
#include "serving_fixture.h"

namespace {

class EngineOnRealFile : public testhost::ServingFixture {
protected:
    // Each test stops the library and gives back the load it made, so that a
    // later session's test can unload it; then the directories go.
    void TearDown() override
    {
        if (lib.module != nullptr) {
            lib.SetQuitFlag(0);
            lib.Uninitial();
            FreeLibrary(lib.module);
        }
        lib = testhost::Library();
        testhost::ServingFixture::TearDown();
    }

    // The real file at the engine's path, holding bytes that are no media's.
    // It is written under another name and renamed: opened at its own path
    // while the library runs, it would be the engine's file, and these bytes
    // would be taken for media.
    __attribute__((noinline)) void MakeRealBlockFile()
    {
        const std::string scratch = content.blockPath + ".tmp";
        HANDLE f = CreateFileA(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> filler(65536, 0xCC);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(f, filler.data(), static_cast<DWORD>(filler.size()), &written, nullptr));
        CloseHandle(f);
        ASSERT_TRUE(MoveFileExA(scratch.c_str(), content.blockPath.c_str(), MOVEFILE_REPLACE_EXISTING));
    }

    struct Read {
        BOOL ok;
        DWORD got;
        DWORD error;
        bool media;  // the bytes are the media's at that position
    };
    Read ReadAt(HANDLE h, uint32_t at, uint32_t n)
    {
        std::vector<uint8_t> buf(n);
        SetFilePointer(h, static_cast<LONG>(at), nullptr, FILE_BEGIN);
        Read r = {FALSE, 0xDEAD, 0, false};
        r.ok = ReadFile(h, buf.data(), n, &r.got, nullptr);
        r.error = r.ok ? 0 : GetLastError();
        r.media = r.ok && r.got == n && std::memcmp(buf.data(), content.media.data() + at, n) == 0;
        return r;
    }

    __attribute__((noinline)) void StoreEveryBlock()
    {
        HANDLE engine = OpenEngine();
        ASSERT_NE(engine, INVALID_HANDLE_VALUE);
        for (uint32_t b = 0; b < 3; ++b)
            ASSERT_TRUE(WriteBlock(engine, b)) << "block " << b;
        CloseHandle(engine);
    }

    // Flips one byte of block b's bytes where they lie in the page file (the
    // slots of the first stores are within its first 8 MiB). The byte is the
    // last of the block's first piece: the sampled hash reads it, so does a CRC.
    __attribute__((noinline)) bool DamageStoredBlock(uint32_t b)
    {
        const std::string path = pgf + "\\lmrds.pgf";
        HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return false;
        std::vector<uint8_t> head(8u << 20);
        DWORD got = 0;
        const bool read = ReadFile(f, head.data(), static_cast<DWORD>(head.size()), &got, nullptr) != 0;
        const uint8_t *want = content.media.data() + b * kBlock;
        size_t at = 0;
        bool found = false;
        for (; read && at + kPiece <= got && !found; ++at)
            found = head[at] == want[0] && std::memcmp(&head[at], want, 4096) == 0;
        bool damaged = false;
        if (found) {
            const size_t target = at - 1 + kPiece - 1;
            const uint8_t byte = static_cast<uint8_t>(head[target] ^ 0x5A);
            SetFilePointer(f, static_cast<LONG>(target), nullptr, FILE_BEGIN);
            DWORD put = 0;
            damaged = WriteFile(f, &byte, 1, &put, nullptr) && put == 1;
        }
        CloseHandle(f);
        return damaged;
    }

    __attribute__((noinline)) void WriteAndReadThroughTheRealFile()
    {
        HANDLE engine = OpenEngine();
        ASSERT_NE(engine, INVALID_HANDLE_VALUE);
        DWORD high = 7;
        EXPECT_EQ(GetFileSize(engine, &high), Size()) << "the media's size, not the file's";
        EXPECT_EQ(high, 0u);

        // Pieces of a block that is not complete are read back from memory.
        ASSERT_TRUE(WritePieces(engine, 0, 0, 10));
        EXPECT_TRUE(ReadAt(engine, 100, 9 * kPiece).media);
        // A range that has not arrived fails at once; the file's bytes never stand in.
        const DWORD t0 = GetTickCount();
        const Read missing = ReadAt(engine, 20 * kPiece, 100);
        EXPECT_LT(GetTickCount() - t0, 2000u) << "a download engine never waits";
        EXPECT_FALSE(missing.ok);
        EXPECT_EQ(missing.got, 0u);
        EXPECT_EQ(missing.error, static_cast<DWORD>(ERROR_READ_FAULT));

        for (uint32_t b = 0; b < 3; ++b)
            ASSERT_TRUE(WriteBlock(engine, b)) << "block " << b;
        EXPECT_TRUE(ReadAt(engine, 0, Size()).media);
        HANDLE player = OpenPlayer();
        ASSERT_NE(player, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(ReadAt(player, 0, Size()).media) << "the player reads what the engine stored";
        CloseHandle(player);

        // Closing the engine's handle closes the real file: with nothing holding
        // it open, it can be deleted.
        ASSERT_TRUE(CloseHandle(engine));
        EXPECT_TRUE(DeleteFileA(content.blockPath.c_str())) << "error " << GetLastError();
    }

    __attribute__((noinline)) void ReadBackTheDamagedBlockAndWriteItAgain()
    {
        HANDLE engine = OpenEngine();
        ASSERT_NE(engine, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(ReadAt(engine, 0, kBlock).media) << "an intact block passes its check";
        const Read damaged = ReadAt(engine, kBlock + 5000, 100);
        EXPECT_FALSE(damaged.ok) << "the damaged block is not served";
        EXPECT_EQ(damaged.error, static_cast<DWORD>(ERROR_READ_FAULT));
        EXPECT_FALSE(ReadAt(engine, kBlock, 100).ok) << "nor later";

        ASSERT_TRUE(WriteBlock(engine, 1));
        EXPECT_TRUE(ReadAt(engine, kBlock, kBlock).media);
        HANDLE player = OpenPlayer();
        ASSERT_NE(player, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(ReadAt(player, kBlock, kBlock).media) << "the block was stored anew, not found stored";
        CloseHandle(player);
        CloseHandle(engine);
    }

    // Blocks 0 and 1 of the content have a CRC of 0 in its block-info file.
    __attribute__((noinline)) void StoreBlocksWithACrcOfZero()
    {
        HANDLE engine = OpenEngine();
        ASSERT_NE(engine, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> bad = content.media;
        bad[kBlock + kPiece - 1] ^= 0x5A;  // a byte of block 1 that its sampled hash reads
        EXPECT_FALSE(WritePieces(engine, 1, 0, 128, bad.data())) << "a wrong block is refused by its hash";
        EXPECT_FALSE(ReadAt(engine, kBlock, 100).ok) << "and dropped";
        for (uint32_t b = 0; b < 3; ++b)
            EXPECT_TRUE(WriteBlock(engine, b)) << "block " << b << " is checked by its hash, not against 0";
        EXPECT_TRUE(ReadAt(engine, 0, Size()).media);
        CloseHandle(engine);
    }

    __attribute__((noinline)) void ReadBackBlocksWithACrcOfZero()
    {
        HANDLE engine = OpenEngine();
        ASSERT_NE(engine, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(ReadAt(engine, 0, kBlock).media) << "block 0 passes its hash";
        EXPECT_FALSE(ReadAt(engine, kBlock, 100).ok) << "block 1 changed on disk fails its hash";
        EXPECT_TRUE(ReadAt(engine, 2 * kBlock, Size() - 2 * kBlock).media) << "block 2 passes its CRC";
        CloseHandle(engine);
    }
};

}  // namespace

TEST_F(EngineOnRealFile, WritesAreStoredAndEveryReadIsServedByTheLibrary)
{
    Start(5000000, true);
    MakeRealBlockFile();
    WriteAndReadThroughTheRealFile();
}

// Blocks stored by an earlier load of the library have not been checked by this
// one: the engine's first read of a block checks all of it, and a block whose
// bytes changed in the page file is dropped instead of being served. Written
// again, it is stored anew, for the engine and the player alike.
TEST_F(EngineOnRealFile, ALaterSessionChecksAStoredBlockBeforeItsFirstReadBack)
{
    for (bool crc : {true, false}) {
        SCOPED_TRACE(crc ? "CRC-checked content" : "hash-checked content");
        Start(5000000, crc, 0xFFFFFFFFu, crc ? 41 : 42);
        StoreEveryBlock();
        lib.Uninitial();
        ASSERT_TRUE(FreeLibrary(lib.module));
        ASSERT_EQ(GetModuleHandleA("quillon.dll"), nullptr) << "the first session's library is gone";
        ASSERT_TRUE(DamageStoredBlock(1));

        ASSERT_TRUE(lib.Load());
        lib.InitialRootDir(root.c_str());
        MakeRealBlockFile();
        ReadBackTheDamagedBlockAndWriteItAgain();
        TearDown();
        root.clear();
    }
}

// A CRC of 0 in the block-info file means that the block has none: it is
// checked by its sampled hash, the same way when it arrives and when it is read
// back in a later session.
TEST_F(EngineOnRealFile, ABlockWithACrcOfZeroIsCheckedByItsHashOnArrivalAndReadBack)
{
    Start(5000000, true, 0xFFFFFFFFu, 43);
    ASSERT_TRUE(testhost::RewriteCrcBifFile(content, {0, 1}));
    StoreBlocksWithACrcOfZero();
    lib.Uninitial();
    ASSERT_TRUE(FreeLibrary(lib.module));
    lib = testhost::Library();  // nothing of the freed module is called again
    ASSERT_EQ(GetModuleHandleA("quillon.dll"), nullptr);
    ASSERT_TRUE(DamageStoredBlock(1));

    ASSERT_TRUE(lib.Load());
    lib.InitialRootDir(root.c_str());
    ReadBackBlocksWithACrcOfZero();
}

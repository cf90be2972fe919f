#pragma once
// A started library with one content: the base of the tests that read and
// write virtual files in a real host process.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "content_fixture.h"
#include "host_support.h"

namespace testhost {

class ServingFixture : public ::testing::Test {
public:
    static constexpr uint32_t kBlock = 2097152;
    static constexpr uint32_t kPiece = 16384;

    // Loads and starts the library on a fresh root with one content of size
    // bytes; its page file lives in a directory of the test's own.
    void Start(uint32_t size, bool crc, uint32_t indexOffset = 0xFFFFFFFFu, uint32_t seed = 7,
               const char *rootTag = "serve")
    {
        ASSERT_TRUE(lib.Load());
        root = MakeTempDir(rootTag);
        pgf = root + "-pgf";
        CreateDirectoryA(pgf.c_str(), nullptr);
        pgfPath.reset(new ScopedWindowsIni("lmnetwork.ini", "vodnet", "pgfpath", pgf));
        ASSERT_TRUE(MakeContent(root, size, seed, crc, content, indexOffset));
        lib.InitialRootDir(root.c_str());
    }
    void TearDown() override
    {
        lib.StopAndUnload();
        pgfPath.reset();
        if (!root.empty()) {
            RemoveTree(root);
            RemoveTree(pgf);
        }
    }

    HANDLE OpenPlayer(DWORD flags = 0)
    {
        return CreateFileA(content.playerPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }
    HANDLE OpenEngine()
    {
        return CreateFileA(content.blockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    }
    uint32_t Size() const { return static_cast<uint32_t>(content.media.size()); }
    uint32_t BlockLength(uint32_t b) const { return std::min<uint32_t>(kBlock, Size() - b * kBlock); }

    // Writes pieces [first, last) of block b through the engine handle; the
    // result of the last write.
    BOOL WritePieces(HANDLE engine, uint32_t b, uint32_t first, uint32_t last, const uint8_t *source = nullptr)
    {
        BOOL ok = TRUE;
        const uint8_t *bytes = source ? source : content.media.data();
        for (uint32_t p = first; p < last; ++p) {
            uint32_t offset = b * kBlock + p * kPiece;
            if (offset >= Size())
                break;
            uint32_t length = std::min<uint32_t>(kPiece, Size() - offset);
            SetFilePointer(engine, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
            DWORD n = 0;
            ok = WriteFile(engine, bytes + offset, length, &n, nullptr);
            EXPECT_EQ(n, length);
        }
        return ok;
    }
    BOOL WriteBlock(HANDLE engine, uint32_t b)
    {
        return WritePieces(engine, b, 0, (BlockLength(b) + kPiece - 1) / kPiece);
    }

    Library lib;
    std::string root, pgf;
    std::unique_ptr<ScopedWindowsIni> pgfPath;
    Content content;
};

}  // namespace testhost

// Which paths are virtual files, and of which kind: media extensions old and
// new, and the words "player" and "block" looked for after the root only.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "serving_fixture.h"

namespace {

class Classify : public testhost::ServingFixture {
protected:
    // A real file at path (placeholder bytes), opened as a player opens it.
    HANDLE OpenExisting(const std::string &path)
    {
        EXPECT_TRUE(testhost::MakePlaceholder(path)) << path;
        return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }
};

}  // namespace

TEST_F(Classify, TodaysContainersAndTheFirstListAreMediaExtensions)
{
    Start(3000000, true);
    // A virtual file reports the media's size; the placeholder has 4096 bytes.
    const char *const media[] = {".mp4",  ".MKV", ".webm", ".ts",   ".M2TS", ".mov", ".m4v", ".m4a",
                                 ".flac", ".wmv", ".rm",   ".rmvb", ".mp3",  ".avi", ".wma", ".asf",
                                 ".mpg",  ".flv", ".mid",  ".a",    ".mp"};  // the last two by the first list's own
                                                                             // rule, as before
    for (const char *ext : media) {
        HANDLE h = OpenExisting(content.dir + "\\player" + ext);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << ext;
        EXPECT_EQ(GetFileSize(h, nullptr), Size()) << ext << " is a media extension";
        CloseHandle(h);
    }
    for (const char *ext : {".txt", ".mp4x", ".mk", ".ogg"}) {
        HANDLE h = OpenExisting(content.dir + "\\player" + ext);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << ext;
        EXPECT_EQ(GetFileSize(h, nullptr), 4096u) << ext << " is not a media extension";
        CloseHandle(h);
    }
}

TEST_F(Classify, ARootNamedPlayerStillLetsTheEngineStoreAndThePlayerRead)
{
    // The root's own name holds "player": only the part after it decides, so
    // the engine's handle is an engine's (it never waits for data) and the
    // player's a player's.
    Start(3000000, true, 0xFFFFFFFFu, 7, "myplayer");
    ASSERT_NE(root.find("player"), std::string::npos);
    testhost::Receiver waits;
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, waits.Id()));
    // The engine writes into a real file of its own, as many engines do.
    ASSERT_TRUE(testhost::MakePlaceholder(content.blockPath));
    HANDLE engine = OpenEngine();
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteBlock(engine, 0));

    std::vector<uint8_t> got(kPiece);
    DWORD n = 7;
    ASSERT_EQ(SetFilePointer(engine, static_cast<LONG>(kBlock), nullptr, FILE_BEGIN), kBlock);
    const DWORD t0 = GetTickCount();
    EXPECT_FALSE(ReadFile(engine, got.data(), kPiece, &n, nullptr)) << "block 1 is not there";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT)) << "an engine's read never waits";
    EXPECT_LT(GetTickCount() - t0, 5000u);
    EXPECT_EQ(n, 0u);
    CloseHandle(engine);

    HANDLE player = OpenPlayer();
    ASSERT_NE(player, INVALID_HANDLE_VALUE);
    n = 0;
    EXPECT_TRUE(ReadFile(player, got.data(), kPiece, &n, nullptr));
    EXPECT_EQ(n, kPiece);
    EXPECT_EQ(std::memcmp(got.data(), content.media.data(), kPiece), 0);
    CloseHandle(player);
    EXPECT_FALSE(waits.WaitFor(1, 200)) << "nothing waited for data";
}

// Serving virtual files end to end in one real host process: a download-engine
// thread writes a media file in scrambled pieces while a player thread reads it
// through plain ReadFile calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "content_fixture.h"
#include "download_engine.h"
#include "host_support.h"
#include "serving_fixture.h"

using testhost::Content;
using testhost::Library;

namespace {

class Serving : public testhost::ServingFixture { };

// Reads the whole file with 64 KiB reads, seeking now and then with both seek
// functions, and checks every byte against the source.
void PlayWholeFile(HANDLE player, const std::vector<uint8_t> &media, uint32_t &reads)
{
    std::vector<uint8_t> buffer(65536);
    uint32_t position = 0;
    reads = 0;
    while (position < media.size()) {
        if (reads % 50 == 7) {
            // Jump back a little and come forward again.
            uint32_t back = position > 100000 ? position - 100000 : 0;
            LARGE_INTEGER d, out;
            d.QuadPart = back;
            ASSERT_TRUE(SetFilePointerEx(player, d, &out, FILE_BEGIN));
            ASSERT_EQ(out.QuadPart, back);
            ASSERT_EQ(SetFilePointer(player, static_cast<LONG>(position), nullptr, FILE_BEGIN), position);
        }
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(player, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            << "at " << position;
        ASSERT_GT(got, 0u) << "at " << position;
        ASSERT_EQ(std::memcmp(buffer.data(), media.data() + position, got), 0) << "bytes differ at " << position;
        position += got;
        ++reads;
    }
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(player, buffer.data(), 100, &got, nullptr));
    EXPECT_EQ(got, 0u) << "at the end: TRUE with no bytes";
}

void EndToEnd(Serving &t, Library &lib, Content &content, bool crc)
{
    testhost::EngineOptions options;
    options.bytesPerSecond = 48.0 * 1024 * 1024;
    options.latencyMs = 20;
    options.seed = crc ? 11 : 12;
    testhost::DownloadEngine engine(content.blockPath, content.media, options);
    testhost::SteeringReceiver receiver(engine);
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, receiver.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_BLOCK_CHANGE, receiver.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_FAILED, receiver.Id()));
    HANDLE player = t.OpenPlayer();
    ASSERT_NE(player, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(engine.Start());
    uint32_t reads = 0;
    PlayWholeFile(player, content.media, reads);
    // Before any handle of the content closes, which resets the statistics.
    DWORD delay = lib.GetDelayTmCnt(content.id.c_str());
    EXPECT_GT(delay >> 16, 0u);
    EXPECT_TRUE(engine.WaitDone(120000));
    engine.Stop();
    std::printf("%s: %u reads, %u wait notices, %u block changes, GetDelayTmCnt %u waits %u s, %u refused writes\n",
                crc ? "crc" : "hash", reads, receiver.WaitNotices(), receiver.BlockChanges(),
                static_cast<unsigned>(delay >> 16), static_cast<unsigned>(delay & 0xFFFF), engine.WritesRefused());
    EXPECT_GT(receiver.WaitNotices(), 0u) << "the player outran the download";
    EXPECT_EQ(receiver.WaitFailures(), 0u);
    EXPECT_EQ(engine.WritesRefused(), 0u);
    CloseHandle(player);
    EXPECT_EQ(lib.GetDelayTmCnt(content.id.c_str()), 0u) << "closing a handle resets the statistics";
}

}  // namespace

TEST_F(Serving, PlayerReadsWhileTheEngineDeliversCrcChecked)
{
    Start(64 * 1024 * 1024 + 12345, true);
    EndToEnd(*this, lib, content, true);
}

TEST_F(Serving, PlayerReadsWhileTheEngineDeliversHashChecked)
{
    Start(64 * 1024 * 1024 + 54321, false);
    EndToEnd(*this, lib, content, false);
}

// The read path's rules, case by case, in a real host process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "host_support.h"
#include "serving_fixture.h"

using testhost::Receiver;

namespace {

class ReadPath : public testhost::ServingFixture {
protected:
    // A 5000000-byte content (blocks of 2 MiB, 2 MiB, 805696) with every block
    // stored, a receiver for the player notices, and a player handle.
    void StartStored(bool crc = true)
    {
        Start(5000000, crc);
        HANDLE engine = OpenEngine();
        ASSERT_NE(engine, INVALID_HANDLE_VALUE);
        for (uint32_t b = 0; b < 3; ++b)
            ASSERT_TRUE(WriteBlock(engine, b));
        CloseHandle(engine);
        receiver.reset(new Receiver);
        for (WORD id : {QUILLON_MSG_WAIT_NOTICE, QUILLON_MSG_BLOCK_CHANGE, QUILLON_MSG_WAIT_FAILED})
            ASSERT_TRUE(lib.RegMessageRecv(id, receiver->Id()));
        player = OpenPlayer();
        ASSERT_NE(player, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        if (player != INVALID_HANDLE_VALUE)
            CloseHandle(player);
        testhost::ServingFixture::TearDown();
    }
    // Reads n bytes at the current position; checks them against the media.
    DWORD ReadChecked(HANDLE h, DWORD n, uint32_t at)
    {
        std::vector<uint8_t> buf(n + 16, 0xCC);
        DWORD got = 0xDEAD;
        EXPECT_TRUE(ReadFile(h, buf.data(), n, &got, nullptr)) << "at " << at;
        if (got != 0xDEAD && got <= n)
            EXPECT_EQ(std::memcmp(buf.data(), content.media.data() + at, got), 0) << "at " << at;
        return got;
    }

    std::unique_ptr<Receiver> receiver;
    HANDLE player = INVALID_HANDLE_VALUE;
};

}  // namespace

TEST_F(ReadPath, BlockChangeNoticesFollowPiecesAndBlocks)
{
    StartStored();
    // The library rewrites its one notice record for every notice, so each read
    // waits for its notices to arrive before the next one rewrites it.
    struct Step { uint32_t at; DWORD n; std::vector<uint32_t> notices; };
    const Step steps[] = {
        {0, 100, {0}},                     // the first read always notifies
        {100, 100, {}},                    // same piece: nothing
        {16384, 100, {16384}},             // the next piece
        {2097100, 100, {2097100, 2097200}},  // into block 1: start and end
    };
    std::vector<uint32_t> offsets;
    for (const Step &s : steps) {
        SetFilePointer(player, static_cast<LONG>(s.at), nullptr, FILE_BEGIN);
        size_t before = receiver->Messages().size();
        ReadChecked(player, s.n, s.at);
        if (!s.notices.empty()) {
            ASSERT_TRUE(receiver->WaitFor(before + s.notices.size())) << "at " << s.at;
            // Two notices of one read come back to back and share the record:
            // the receiver may read the second's values for both. The last
            // one read is always the latest.
            offsets.push_back(receiver->Messages()[before + s.notices.size() - 1].noticeOffset);
            EXPECT_EQ(offsets.back(), s.notices.back()) << "at " << s.at;
        }
        if (s.notices.empty()) {
            // Nothing may arrive.
            EXPECT_FALSE(receiver->WaitFor(before + 1, 300)) << "at " << s.at;
        }
    }
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 16384, 2097200}));
    EXPECT_EQ(receiver->Messages().size(), 4u) << "one notice each for 0 and 16384, two for the crossing";
    // The notice record carries the content ID.
    auto msgs = receiver->Messages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0].noticeId, content.id);
}

TEST_F(ReadPath, PositionsSizesAndTheEndOfTheMedia)
{
    StartStored();
    struct Case { uint32_t at; DWORD n; DWORD expect; };
    const Case cases[] = {
        {0, 0, 0},                        // nothing asked, nothing read
        {2097152 - 4096, 4096, 4096},     // ends exactly on a block boundary
        {2097152 - 10, 5000, 5000},       // crosses a block boundary
        {100, 4500000, 4500000},          // spans three blocks
        {5000000 - 10, 100, 10},          // across the end: only what is there
        {5000000, 100, 0},                // at the end
        {6000000, 100, 0},                // past the end
        {0xFFFFFF00u, 0x1000, 0},         // near 4 GiB
    };
    for (const Case &c : cases) {
        ASSERT_EQ(SetFilePointer(player, static_cast<LONG>(c.at), nullptr, FILE_BEGIN), c.at);
        EXPECT_EQ(ReadChecked(player, c.n, c.at), c.expect) << "at " << c.at;
        EXPECT_EQ(SetFilePointer(player, 0, nullptr, FILE_CURRENT), c.at + c.expect) << "plain reads advance";
    }
}

TEST_F(ReadPath, OverlappedReadsSetThePositionAndCompleteTheirOverlapped)
{
    StartStored();
    HANDLE op = OpenPlayer(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(op, INVALID_HANDLE_VALUE);
    OVERLAPPED ov = {};
    ov.Offset = 3000000;
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<uint8_t> buf(8192);
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(op, buf.data(), 8192, &got, &ov));
    EXPECT_EQ(got, 8192u);
    EXPECT_EQ(std::memcmp(buf.data(), content.media.data() + 3000000, 8192), 0);
    EXPECT_EQ(SetFilePointer(op, 0, nullptr, FILE_CURRENT), 3000000u) << "set to the offset and left there";
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0) << "the caller's event is set";
    DWORD result = 0;
    EXPECT_TRUE(GetOverlappedResult(op, &ov, &result, FALSE));
    EXPECT_EQ(result, 8192u);

    // At the end an overlapped read fails with ERROR_HANDLE_EOF, as on a file.
    ResetEvent(ov.hEvent);
    ov.Offset = 5000000;
    EXPECT_FALSE(ReadFile(op, buf.data(), 100, &got, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_FALSE(GetOverlappedResult(op, &ov, &result, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    CloseHandle(ov.hEvent);
    CloseHandle(op);
}

TEST_F(ReadPath, MissingDataEngineHandlesNeverWaitAndTheQuitFlagEndsWaits)
{
    Start(5000000, true);
    Receiver r;
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, r.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_FAILED, r.Id()));
    HANDLE engine = OpenEngine();
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    char buf[100];
    DWORD got = 55;
    EXPECT_FALSE(ReadFile(engine, buf, sizeof buf, &got, nullptr)) << "a download engine never waits";
    EXPECT_EQ(got, 0u);

    // With the quit flag set, a player read of missing data gives up at its
    // first attempt, after its wait notice.
    lib.SetQuitFlag(1);
    HANDLE p = OpenPlayer();
    got = 55;
    EXPECT_FALSE(ReadFile(p, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(r.WaitFor(1));
    EXPECT_EQ(r.Messages()[0].id, static_cast<UINT>(QUILLON_MSG_WAIT_NOTICE));
    EXPECT_EQ(r.Messages()[0].noticeOffset, 0u);
    EXPECT_EQ(r.Messages()[0].noticeLength, 100u);
    EXPECT_EQ(lib.GetDelayTmCnt(content.id.c_str()) >> 16, 1u) << "one read waited";
    lib.SetQuitFlag(0);

    // A waiting read is ended by setting the flag from another thread.
    std::thread setter([&] {
        Sleep(300);
        lib.SetQuitFlag(1);
    });
    EXPECT_FALSE(ReadFile(p, buf, sizeof buf, &got, nullptr));
    setter.join();
    EXPECT_EQ(lib.GetDelayTmCnt(content.id.c_str()) >> 16, 2u);
    CloseHandle(p);
    EXPECT_EQ(lib.GetDelayTmCnt(content.id.c_str()), 0u) << "closing a handle resets the statistics";
    CloseHandle(engine);
}

TEST_F(ReadPath, AWaitingReadWakesWhenItsBlockIsStored)
{
    Start(5000000, false);
    HANDLE engine = OpenEngine();
    HANDLE p = OpenPlayer();
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    ASSERT_NE(p, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteBlock(engine, 0));
    ASSERT_TRUE(WritePieces(engine, 1, 0, 127));  // all of block 1 but its last piece
    std::thread writer([&] {
        Sleep(500);
        WritePieces(engine, 1, 127, 128);
    });
    // A read across blocks 0 and 1 whose last bytes are missing until the
    // writer completes block 1.
    SetFilePointer(p, 2097152 - 1000, nullptr, FILE_BEGIN);
    std::vector<uint8_t> buf(2097152);
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(p, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr));
    EXPECT_EQ(got, buf.size());
    EXPECT_EQ(std::memcmp(buf.data(), content.media.data() + 2097152 - 1000, got), 0);
    writer.join();
    DWORD delay = lib.GetDelayTmCnt(content.id.c_str());
    EXPECT_EQ(delay >> 16, 1u);
    CloseHandle(p);
    CloseHandle(engine);
}

TEST_F(ReadPath, AReadOfDataThatNeverArrivesGivesUpAfterAboutThirtySeconds)
{
    Start(5000000, true);
    Receiver r;
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, r.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_FAILED, r.Id()));
    HANDLE p = OpenPlayer();
    ASSERT_NE(p, INVALID_HANDLE_VALUE);
    char buf[100];
    DWORD got = 5;
    DWORD t0 = GetTickCount();
    EXPECT_FALSE(ReadFile(p, buf, sizeof buf, &got, nullptr));
    DWORD took = GetTickCount() - t0;
    EXPECT_EQ(got, 0u);
    EXPECT_GE(took, 29000u);
    ASSERT_TRUE(r.WaitFor(2));
    auto msgs = r.Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].id, static_cast<UINT>(QUILLON_MSG_WAIT_NOTICE));
    EXPECT_EQ(msgs[1].id, static_cast<UINT>(QUILLON_MSG_WAIT_FAILED));
    DWORD delay = lib.GetDelayTmCnt(content.id.c_str());
    EXPECT_EQ(delay >> 16, 1u);
    EXPECT_GE(delay & 0xFFFF, 29u);
    EXPECT_LE(delay & 0xFFFF, 35u);
    CloseHandle(p);
}

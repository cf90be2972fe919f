// The read path's rules, case by case, in a real host process.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_support.h"
#include "serving_fixture.h"

using testhost::Received;
using testhost::Receiver;

namespace {

double NowMs()
{
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return c.QuadPart * 1000.0 / f.QuadPart;
}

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
        if (got != 0xDEAD && got <= n) {
            EXPECT_EQ(std::memcmp(buf.data(), content.media.data() + at, got), 0) << "at " << at;
        }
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
    struct Step {
        uint32_t at;
        DWORD n;
        std::vector<uint32_t> notices;
    };
    const Step steps[] = {
        {0, 100, {0}},                       // the first read always notifies
        {100, 100, {}},                      // same piece: nothing
        {16384, 100, {16384}},               // the next piece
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
    struct Case {
        uint32_t at;
        DWORD n;
        DWORD expect;
    };
    const Case cases[] = {
        {0, 0, 0},                     // nothing asked, nothing read
        {2097152 - 4096, 4096, 4096},  // ends exactly on a block boundary
        {2097152 - 10, 5000, 5000},    // crosses a block boundary
        {100, 4500000, 4500000},       // spans three blocks
        {5000000 - 10, 100, 10},       // across the end: only what is there
        {5000000, 100, 0},             // at the end
        {6000000, 100, 0},             // past the end
        {0xFFFFFF00u, 0x1000, 0},      // near 4 GiB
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
    // first attempt, after its wait notice, not by its limit of about 30 s.
    lib.SetQuitFlag(1);
    HANDLE p = OpenPlayer();
    got = 55;
    SetLastError(0);
    DWORD t0 = GetTickCount();
    EXPECT_FALSE(ReadFile(p, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_LT(GetTickCount() - t0, 1000u);
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(r.WaitFor(1));
    EXPECT_EQ(r.Messages()[0].id, static_cast<UINT>(QUILLON_MSG_WAIT_NOTICE));
    EXPECT_EQ(r.Messages()[0].noticeOffset, 0u);
    EXPECT_EQ(r.Messages()[0].noticeLength, 100u);
    EXPECT_EQ(lib.GetDelayTmCnt(content.id.c_str()) >> 16, 1u) << "one read waited";
    lib.SetQuitFlag(0);

    // A read that waits is ended by setting the flag from another thread. The
    // flag is set once the read's wait notice has come, so the read has found
    // its data missing and waits.
    BOOL ok = TRUE;
    DWORD error = 0, returned = 0;
    got = 55;
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread reader([&] {
        char waiting[100];
        SetLastError(0);
        ok = ReadFile(p, waiting, sizeof waiting, &got, nullptr);
        error = GetLastError();
        returned = GetTickCount();
        SetEvent(done);
    });
    const bool noticed = r.WaitFor(2);
    const DWORD setAt = GetTickCount();
    lib.SetQuitFlag(1);
    const bool ended = WaitForSingleObject(done, 40000) == WAIT_OBJECT_0;
    reader.join();
    CloseHandle(done);
    ASSERT_TRUE(noticed) << "no wait notice for the second read";
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(got, 0u);
    EXPECT_LT(returned - setAt, 1000u) << "ended by the flag, not by the read's own limit";
    EXPECT_EQ(r.Messages().size(), 2u) << "no 0x40F for a read ended by the flag";
    EXPECT_EQ(lib.GetDelayTmCnt(content.id.c_str()) >> 16, 2u);
    CloseHandle(p);
    EXPECT_EQ(lib.GetDelayTmCnt(content.id.c_str()), 0u) << "closing a handle resets the statistics";
    CloseHandle(engine);
}

TEST_F(ReadPath, AWaitingReadReturnsPromptlyOnceItsBlockIsStored)
{
    // Each try reads 2 MiB from 1000 bytes before the end of block b - 1
    // (stored) into block b, of which all but the last piece is written. The
    // read waits (its 0x40A notice says so) until the engine writes that piece,
    // which completes and stores block b. A read that is woken by the store
    // returns within a few milliseconds of that write; one left to its own
    // 100 ms attempt returns tens of milliseconds later. The median of the
    // tries tells the two apart on a busy machine.
    const uint32_t kTries = 5;
    Start((kTries + 1) * kBlock + 12345, true);
    Receiver r;
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, r.Id()));
    HANDLE engine = OpenEngine();
    HANDLE p = OpenPlayer();
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    ASSERT_NE(p, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteBlock(engine, 0));

    std::vector<double> late;
    std::vector<uint8_t> buf(kBlock);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (uint32_t b = 1; b <= kTries; ++b) {
        SCOPED_TRACE(b);
        ASSERT_TRUE(WritePieces(engine, b, 0, 127));
        const uint32_t at = b * kBlock - 1000;
        const size_t before = r.Messages().size();
        BOOL ok = FALSE;
        DWORD got = 0;
        double returned = 0;
        ResetEvent(done);
        std::thread reader([&] {
            SetFilePointer(p, static_cast<LONG>(at), nullptr, FILE_BEGIN);
            ok = ReadFile(p, buf.data(), kBlock, &got, nullptr);
            returned = NowMs();
            SetEvent(done);
        });
        // The notice is posted just before the read's last look at memory and
        // the page file; a write landing during that look is found without any
        // wake-up. The read must still be waiting a moment later, by which time
        // it sleeps: only then does the write show whether it wakes the read.
        // (On a machine too slow for that, a try tests less, never fails.)
        const bool noticed = r.WaitFor(before + 1);
        const bool stillWaiting = WaitForSingleObject(done, 20) == WAIT_TIMEOUT;
        const BOOL stored = WritePieces(engine, b, 127, 128);
        const double written = NowMs();
        reader.join();
        ASSERT_TRUE(noticed) << "the read never waited";
        EXPECT_TRUE(stillWaiting) << "the read returned before its block came";
        ASSERT_TRUE(stored);
        const Received notice = r.Messages()[before];
        EXPECT_EQ(notice.noticeOffset, b * kBlock) << "the first 1000 bytes were there";
        EXPECT_EQ(notice.noticeLength, kBlock - 1000);
        EXPECT_TRUE(ok);
        ASSERT_EQ(got, kBlock);
        EXPECT_EQ(std::memcmp(buf.data(), content.media.data() + at, kBlock), 0);
        // Negative when the read was served from memory while the write was
        // still storing the block.
        late.push_back(returned - written);
    }
    CloseHandle(done);
    EXPECT_EQ(lib.GetDelayTmCnt(content.id.c_str()) >> 16, kTries) << "every read waited";
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    std::string all;
    for (double ms : late)
        all += std::to_string(ms) + " ";
    EXPECT_LT(sorted[kTries / 2], 40.0) << "ms from the completing write to the read's return: " << all;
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

TEST_F(ReadPath, AReadThatIsWokenAgainAndAgainStillGivesUpAfterAboutThirtySeconds)
{
    // Every write of the content wakes its waiting reads. With a piece of
    // block 1 rewritten every 50 ms, a read of block 0, which never comes,
    // must still give up by the elapsed time, not by counting quiet attempts.
    Start(5000000, true);
    Receiver r;
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_FAILED, r.Id()));
    HANDLE engine = OpenEngine();
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    HANDLE p = OpenPlayer();
    ASSERT_NE(p, INVALID_HANDLE_VALUE);

    BOOL ok = TRUE;
    DWORD got = 5, error = 0, took = 0;
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread reader([&] {
        char buf[100];
        const DWORD t0 = GetTickCount();
        ok = ReadFile(p, buf, sizeof buf, &got, nullptr);
        error = GetLastError();
        took = GetTickCount() - t0;
        SetEvent(done);
    });
    const DWORD start = GetTickCount();
    int writes = 0;
    while (WaitForSingleObject(done, 50) == WAIT_TIMEOUT && GetTickCount() - start < 40000) {
        WritePieces(engine, 1, 0, 1);
        ++writes;
    }
    const bool ended = WaitForSingleObject(done, 0) == WAIT_OBJECT_0;
    if (!ended)
        lib.SetQuitFlag(1);  // end it, so the test can tear down
    reader.join();
    CloseHandle(done);
    ASSERT_TRUE(ended) << "the read still waited after 40 s and " << writes << " writes";
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_GE(took, 29000u);
    EXPECT_LE(took, 35000u);
    EXPECT_GT(writes, 300) << "the engine wrote all the while";
    ASSERT_TRUE(r.WaitFor(1));
    EXPECT_FALSE(r.WaitFor(2, 500)) << "one 0x40F per read that gives up";
    CloseHandle(p);
    CloseHandle(engine);
}

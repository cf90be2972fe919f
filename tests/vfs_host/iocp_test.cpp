// Overlapped player reads completed through the player's completion port, in a
// real host process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "download_engine.h"
#include "host_support.h"
#include "serving_fixture.h"

namespace {

// A test starts the library, opens an overlapped player tied to a port, posts ReadFile calls and
// takes their outcome from GetQueuedCompletionStatus. The packet's byte count, key and OVERLAPPED
// pointer are what the tests compare, so each OVERLAPPED and buffer has to stay in place until its
// packet has been taken.
class CompletionPort : public testhost::ServingFixture {
protected:
    void OpenOverlappedPlayer(ULONG_PTR key = 0x77, bool twoSteps = false)
    {
        player = OpenPlayer(FILE_FLAG_OVERLAPPED);
        ASSERT_NE(player, INVALID_HANDLE_VALUE);
        if (twoSteps) {
            // A port made first, then the file associated with it.
            port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
            ASSERT_NE(port, nullptr);
            // On success the call returns the port it was given, so comparing with port proves
            // that the file joined that port and that no new one was made.
            ASSERT_EQ(CreateIoCompletionPort(player, port, key, 0), port);
        } else {
            // One call makes the port and associates the file.
            port = CreateIoCompletionPort(player, nullptr, key, 0);
            ASSERT_NE(port, nullptr);
        }
    }
    void TearDown() override
    {
        if (player != INVALID_HANDLE_VALUE)
            CloseHandle(player);
        if (port)
            CloseHandle(port);
        // The base teardown comes last, so the fixture is still standing while the player and the
        // port are closed.
        testhost::ServingFixture::TearDown();
    }
    void StoreAll()
    {
        HANDLE engine = OpenEngine();
        // The test is on a block's start, not its end, so a last block shorter than kBlock is
        // written too.
        for (uint32_t b = 0; b * kBlock < Size(); ++b)
            ASSERT_TRUE(WriteBlock(engine, b));
        CloseHandle(engine);
    }

    // Each handle starts with the value its own API returns on failure, INVALID_HANDLE_VALUE for a
    // file and null for a port. TearDown can therefore run after a test that stopped early or
    // never opened a player.
    HANDLE player = INVALID_HANDLE_VALUE;
    HANDLE port = nullptr;
};

}  // namespace

TEST_F(CompletionPort, ReadsCompleteInOrderWithTheirOwnValues)
{
    Start(5000000, true);
    StoreAll();
    OpenOverlappedPlayer();
    // Both start zeroed, so hEvent is null and the reads are followed through the port alone.
    OVERLAPPED a = {}, b = {};
    a.Offset = 1000;
    b.Offset = 4999000;  // across the end: 1000 bytes come
    std::vector<uint8_t> ba(4096), bb(4096);
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(player, ba.data(), 4096, &got, &a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_FALSE(ReadFile(player, bb.data(), 4096, &got, &b));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    // The rows stand in the order the reads were posted, and the loop takes one packet per row, so
    // a packet out of turn fails on the pointer comparison.
    const struct {
        OVERLAPPED *ov;
        DWORD bytes;
        const uint8_t *data;
        uint32_t at;
    } expect[] = {{&a, 4096, ba.data(), 1000}, {&b, 1000, bb.data(), 4999000}};
    for (const auto &e : expect) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED *ov = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 10000));
        EXPECT_EQ(ov, e.ov) << "completed in the order posted";
        EXPECT_EQ(key, 0x77u);
        EXPECT_EQ(bytes, e.bytes) << "the bytes actually read";
        EXPECT_EQ(std::memcmp(e.data, content.media.data() + e.at, e.bytes), 0);
        DWORD result = 0;
        // With FALSE the call does not wait: the outcome must already be in the OVERLAPPED by the
        // time its packet can be taken.
        EXPECT_TRUE(GetOverlappedResult(player, e.ov, &result, FALSE)) << "the OVERLAPPED carries the outcome";
        EXPECT_EQ(result, e.bytes);
    }
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED *ov;
    // A failed read would also make this call return FALSE, but with its OVERLAPPED. Only a null
    // pointer shows that the port was empty.
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 200)) << "one packet per read";
    EXPECT_EQ(ov, nullptr);
}

// An association the system refuses changes nothing: the file's reads still
// complete through the port it is associated with, under that port's key.
TEST_F(CompletionPort, ARefusedSecondAssociationKeepsTheFirstPort)
{
    Start(5000000, true);
    StoreAll();
    OpenOverlappedPlayer(0x77, true);
    HANDLE other = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(other, nullptr);
    // The key 0x99 differs from the first one, so a packet that carried the refused association's
    // key would be caught below.
    ASSERT_EQ(CreateIoCompletionPort(player, other, 0x99, 0), nullptr) << "a file is associated with one port only";

    OVERLAPPED ov = {};
    ov.Offset = 1000;
    std::vector<uint8_t> data(4096);
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(player, data.data(), 4096, &got, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED *done = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &done, 10000)) << "completed through the first port";
    EXPECT_EQ(done, &ov);
    EXPECT_EQ(key, 0x77u);
    EXPECT_EQ(bytes, 4096u);
    EXPECT_EQ(std::memcmp(data.data(), content.media.data() + 1000, 4096), 0);
    EXPECT_FALSE(GetQueuedCompletionStatus(other, &bytes, &key, &done, 200)) << "nothing through the refused one";
    CloseHandle(other);
}

// Nothing is stored before the first read, so its data is missing and the quit flag makes it fail.
// ReadFile still answers ERROR_IO_PENDING, and the failure shows only at the port, in the event
// and in GetOverlappedResult.
TEST_F(CompletionPort, AFailedReadIsReportedAsAFailureAndLeavesTheQueue)
{
    Start(5000000, true);
    OpenOverlappedPlayer(0x77, true);
    lib.SetQuitFlag(1);  // a read of missing data gives up at once
    OVERLAPPED a = {};
    a.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<uint8_t> buf(4096);
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(player, buf.data(), 4096, &got, &a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // The 9 here and the 5 in result below are there to be overwritten: a zero afterwards proves
    // that the call wrote the count.
    DWORD bytes = 9;
    ULONG_PTR key = 0;
    OVERLAPPED *ov = nullptr;
    // FALSE with a non-null OVERLAPPED means that a packet was taken and its read failed; FALSE
    // with null would mean a timeout.
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 10000));
    EXPECT_EQ(ov, &a);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(key, 0x77u);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(a.hEvent, 0), WAIT_OBJECT_0);
    DWORD result = 5;
    EXPECT_FALSE(GetOverlappedResult(player, &a, &result, FALSE));
    EXPECT_EQ(result, 0u);
    // The flag has to be cleared before the next read, which is expected to succeed.
    lib.SetQuitFlag(0);
    // It left the queue: the next read is the next completion.
    StoreAll();
    OVERLAPPED c = {};
    EXPECT_FALSE(ReadFile(player, buf.data(), 4096, &got, &c));
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 10000));
    EXPECT_EQ(ov, &c);
    EXPECT_EQ(bytes, 4096u);
    CloseHandle(a.hEvent);
}

// The file is 25166601 bytes long, read in chunks of 262144: 96 full chunks and a last one of 777
// bytes. Packets may come in any order, so each is matched to its slot by the address of its
// OVERLAPPED.
TEST_F(CompletionPort, AnOverlappedPlayerReadsAFileThatIsStillArriving)
{
    Start(24 * 1024 * 1024 + 777, false);
    testhost::EngineOptions options;
    options.bytesPerSecond = 32.0 * 1024 * 1024;
    testhost::DownloadEngine engine(content.blockPath, content.media, options);
    testhost::SteeringReceiver receiver(engine);
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, receiver.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_BLOCK_CHANGE, receiver.Id()));
    OpenOverlappedPlayer(5);
    ASSERT_TRUE(engine.Start());
    // Four reads in flight at a time, as a player with read-ahead does.
    const DWORD chunk = 256 * 1024;
    const uint32_t size = Size();
    struct Slot {
        OVERLAPPED ov;
        std::vector<uint8_t> buf;
        uint32_t at;
    };
    // The vector gets its full size here and must not grow later: pending reads hold the addresses
    // of the OVERLAPPED structures inside it.
    std::vector<Slot> slots(4);
    uint32_t next = 0, done = 0;
    auto issue = [&](Slot &s) {
        // Clearing the buffer keeps bytes of the slot's previous chunk from passing for newly read
        // ones.
        s.buf.assign(chunk, 0);
        std::memset(&s.ov, 0, sizeof s.ov);
        s.ov.Offset = next;
        s.at = next;
        next += chunk;
        DWORD got = 0;
        BOOL r = ReadFile(player, s.buf.data(), chunk, &got, &s.ov);
        EXPECT_FALSE(r);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    };
    for (Slot &s : slots)
        if (next < size)
            issue(s);
    // Here done counts bytes delivered while next is the offset of the next request, so the loop
    // goes on after the last request until the reads in flight have come back.
    while (done < size) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED *ov = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 60000)) << "done " << done;
        ASSERT_EQ(key, 5u);
        Slot *s = nullptr;
        for (Slot &x : slots)
            if (&x.ov == ov)
                s = &x;
        ASSERT_NE(s, nullptr);
        // The last chunk starts at 25165824, where size - at is 777, so a short count is right
        // there and nowhere else.
        ASSERT_EQ(bytes, std::min<uint32_t>(chunk, size - s->at));
        ASSERT_EQ(std::memcmp(s->buf.data(), content.media.data() + s->at, bytes), 0) << "at " << s->at;
        done += bytes;
        // The slot is used again only after its data was compared, since issue wipes both the
        // buffer and the OVERLAPPED.
        if (next < size)
            issue(*s);
    }
    // Without a single wait notice the download would have stayed ahead of the reads, and the test
    // would not have covered waiting for data.
    EXPECT_GT(receiver.WaitNotices(), 0u) << "the player had to wait";
    engine.Stop();
}

TEST_F(CompletionPort, WithoutTheReadThreadTheRealFunctionAnswers)
{
    Start(5000000, true);
    OpenOverlappedPlayer();
    lib.Uninitial();
    // Shutdown woke the port once for the open virtual file.
    DWORD bytes = 9;
    ULONG_PTR key = 0;
    // The pointer starts as 1, so the null found below was written by the call.
    OVERLAPPED *ov = reinterpret_cast<OVERLAPPED *>(1);
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 1000));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(key, 0x77u);
    EXPECT_EQ(ov, nullptr);
    // The library is stopped: the port works as the system's own.
    ASSERT_TRUE(PostQueuedCompletionStatus(port, 3, 4, reinterpret_cast<OVERLAPPED *>(8)));
    // The values 3, 4 and 8 only have to come back unchanged; the pointer is compared and not
    // dereferenced.
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 1000));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(key, 4u);
    EXPECT_EQ(ov, reinterpret_cast<OVERLAPPED *>(8));
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 100)) << "exactly one wake-up";
}

TEST_F(CompletionPort, AnEventWithItsLowBitSetGetsNoPacket)
{
    // The low bit of hEvent asks the system not to queue a completion packet:
    // the read completes through the event and GetOverlappedResult alone.
    Start(5000000, true);
    StoreAll();
    OpenOverlappedPlayer();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED a = {};
    a.Offset = 3 * kPiece;
    a.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
    char buf[5000];
    DWORD n = 0;
    if (!ReadFile(player, buf, sizeof buf, &n, &a)) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(player, &a, &n, FALSE));
    EXPECT_EQ(n, sizeof buf);
    EXPECT_EQ(std::memcmp(buf, content.media.data() + a.Offset, sizeof buf), 0);
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED *ov = nullptr;
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 300)) << "a packet came for OVERLAPPED " << ov;
    CloseHandle(event);
}

TEST_F(CompletionPort, AReadWaitingInTheReadThreadEndsByItselfWhenTheLibraryStops)
{
    Start(5000000, true);
    // The snapshot is taken after Start and before the open, so the threads found new afterwards
    // are those the open started.
    std::set<DWORD> before = testhost::ProcessThreads();
    OpenOverlappedPlayer();
    std::vector<DWORD> started = testhost::NewThreads(before);
    ASSERT_EQ(started.size(), 1u) << "the overlapped open starts the read thread";
    // The handle is taken while the thread runs: it keeps the thread object alive, so its end and
    // exit code can still be read after the stop.
    HANDLE thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, started[0]);
    ASSERT_NE(thread, nullptr);

    testhost::Receiver r;
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, r.Id()));
    OVERLAPPED a = {};
    char buf[4096];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(player, buf, sizeof buf, &n, &a));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // The notice has to arrive before the stop; otherwise the read might still be queued and the
    // test would miss the case of a thread in mid-wait.
    ASSERT_TRUE(r.WaitFor(1)) << "the read thread waits for block 0";

    const DWORD t0 = GetTickCount();
    lib.Uninitial();
    EXPECT_LT(GetTickCount() - t0, 5000u);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u) << "the read thread was ended by force";
    CloseHandle(thread);

    // The player gets its OVERLAPPED back through the port, aborted.
    bool returned = false;
    // The shutdown wake-up, a packet with a null OVERLAPPED, may come before the aborted read, so
    // up to four packets are looked at. A failed call ends the search only when it also gives
    // null, which means an empty port.
    for (int i = 0; i < 4 && !returned; ++i) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED *ov = nullptr;
        if (!GetQueuedCompletionStatus(port, &bytes, &key, &ov, 1000) && ov == nullptr)
            break;
        returned = ov == &a;
    }
    EXPECT_TRUE(returned);
    EXPECT_FALSE(GetOverlappedResult(player, &a, &n, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(n, 0u);
}

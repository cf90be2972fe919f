// Notices relayed to registered receiver threads, in a real host process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "host_support.h"

using testhost::Library;
using testhost::Receiver;

namespace {

// Starts the library inside this process and lets a test post notices straight to the library's
// relay thread. Receivers registered through lib then record what reaches them, so each test
// covers the path from a posted message to the receiving threads.
class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lib.Load());
        Start();
    }
    // The library is stopped before root is removed, so it no longer runs on the tree being
    // deleted. The page file directory goes later still, when pgf is destroyed as a member after
    // lib.
    void TearDown() override
    {
        lib.StopAndUnload();
        testhost::RemoveTree(root);
    }
    // Finds the relay thread by difference: the start must add exactly one thread to the process,
    // and that one is taken as the relay. If the count differs, the assertion leaves relay at its
    // former value.
    void Start()
    {
        // Must be taken before the start; a later snapshot would already hold the relay thread and
        // no new one would be found.
        std::set<DWORD> before = testhost::ProcessThreads();
        lib.InitialRootDir(root.c_str());
        std::vector<DWORD> started = testhost::NewThreads(before);
        ASSERT_EQ(started.size(), 1u);
        relay = started[0];
    }
    // A heap block as the library's own posters make it.
    static void *HeapBlock(SIZE_T size, unsigned char fill)
    {
        // Comes from the process heap because the block is handed over with the message; a test
        // does not free it after posting.
        void *p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
        std::memset(p, fill, size);
        return p;
    }

    // Registering for the bitset results starts a scan, which opens the page file.
    testhost::ScopedPageFileDir pgf{"relay-pgf"};
    Library lib;
    std::string root = testhost::MakeTempDir("relay");
    // Thread id the tests post to. It is valid for one start only, so Start() sets it again after
    // a restart.
    DWORD relay = 0;
};

}  // namespace

TEST_F(Relay, OnlyTheSixNoticeIdsCanBeRegistered)
{
    Receiver r;
    const struct {
        WORD id;
        bool accepted;
    } cases[] = {
        {QUILLON_MSG_WAIT_NOTICE, true},
        {QUILLON_MSG_BLOCK_CHANGE, true},
        {WM_LOCALBITSETCHECKCOMPLETE, true},
        {QUILLON_MSG_BLOCK_DROPPED, true},
        {QUILLON_MSG_WAIT_FAILED, true},
        {QUILLON_MSG_FOREIGN, true},
        {QUILLON_MSG_RESERVED_40E, false},
        {QUILLON_MSG_IOCP_READ, false},
        {0x409, false},
        {0x412, false},
        {0x0012, false},
        {0xFFFF, false},
        {0, false},
    };
    // EXPECT lets the loop go through the whole table after a mismatch, and the printed id tells
    // which row failed.
    for (const auto &c : cases)
        EXPECT_EQ(lib.RegMessageRecv(c.id, r.Id()) != 0, c.accepted) << std::hex << c.id;
    // Any thread id is accepted, even one that does not exist.
    EXPECT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_FAILED, 0xFFFFFFF0u));
}

TEST_F(Relay, EveryReceiverGetsEveryNoticeInOrderAndDuplicatesTwice)
{
    // The 0x40B below carry made-up addresses: the receivers must not read them.
    Receiver a(false), b(false);
    // Thread a is registered once for the block change and twice for the failed wait, b once for
    // the block change. Two block changes and one failed wait therefore give a 2 + 2 = 4 messages
    // and b 2.
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_BLOCK_CHANGE, a.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_BLOCK_CHANGE, b.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_FAILED, a.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_FAILED, a.Id()));

    // Receivers read a 0x40B record when it arrives, so the addresses are real.
    QuillonReadNotice first = {}, second = {};
    // Two different addresses, so that wParam alone shows which post a message came from and in
    // what order they arrived.
    const WPARAM one = reinterpret_cast<WPARAM>(&first), two = reinterpret_cast<WPARAM>(&second);
    ASSERT_TRUE(PostThreadMessageA(relay, QUILLON_MSG_BLOCK_CHANGE, one, 0));
    ASSERT_TRUE(PostThreadMessageA(relay, QUILLON_MSG_RESERVED_40E, 0x5555, 0));  // not relayed
    ASSERT_TRUE(PostThreadMessageA(relay, QUILLON_MSG_BLOCK_CHANGE, two, 7));
    ASSERT_TRUE(PostThreadMessageA(relay, QUILLON_MSG_WAIT_FAILED, 0, 0));

    // Delivery runs on other threads, so the counts have to be reached before the messages are
    // read.
    ASSERT_TRUE(a.WaitFor(4));
    ASSERT_TRUE(b.WaitFor(2));
    // The 0x40E was posted between the two block changes. If it were relayed, it would show up
    // ahead of the second one and make five messages.
    auto got = a.Messages();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].id, static_cast<UINT>(QUILLON_MSG_BLOCK_CHANGE));
    EXPECT_EQ(got[0].wParam, one);
    EXPECT_EQ(got[1].wParam, two);
    EXPECT_EQ(got[1].lParam, 7);
    EXPECT_EQ(got[2].id, static_cast<UINT>(QUILLON_MSG_WAIT_FAILED));
    EXPECT_EQ(got[3].id, static_cast<UINT>(QUILLON_MSG_WAIT_FAILED))
        << "a thread registered twice gets the message twice";
    auto gotB = b.Messages();
    ASSERT_EQ(gotB.size(), 2u);
    EXPECT_EQ(gotB[0].wParam, one) << "both receivers see the same record address";
    EXPECT_EQ(gotB[1].wParam, two);
}

TEST_F(Relay, BitsetResultsReachEachReceiverAsItsOwnCopy)
{
    Receiver a, b;
    ASSERT_TRUE(lib.RegMessageRecv(WM_LOCALBITSETCHECKCOMPLETE, a.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(WM_LOCALBITSETCHECKCOMPLETE, b.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_FAILED, a.Id()));
    const SIZE_T size = 3 * sizeof(LocalBitsetEntry);
    // Three entries of 552 bytes each; the size changes if the entry's layout does.
    ASSERT_EQ(size, 1656u);
    void *block = HeapBlock(size, 0x5A);
    // From here on the block is the relay's. The test goes on using its address for comparison
    // only and does not read through it.
    ASSERT_TRUE(PostThreadMessageA(relay, WM_LOCALBITSETCHECKCOMPLETE, reinterpret_cast<WPARAM>(block), 3));
    ASSERT_TRUE(a.WaitFor(1));
    ASSERT_TRUE(b.WaitFor(1));
    auto ma = a.Messages()[0], mb = b.Messages()[0];
    EXPECT_EQ(ma.lParam, 3);
    EXPECT_EQ(mb.lParam, 3);
    EXPECT_NE(ma.wParam, reinterpret_cast<WPARAM>(block));
    // The sizes are asserted before the contents, so a short copy shows up as a wrong size first.
    ASSERT_EQ(ma.heapSize, size);
    ASSERT_EQ(mb.heapSize, size);
    EXPECT_EQ(std::vector<unsigned char>(size, 0x5A), ma.payload);
    EXPECT_EQ(std::vector<unsigned char>(size, 0x5A), mb.payload);
}

TEST_F(Relay, DroppedBlockCopiesAndNoReceiverMeansNoPost)
{
    Receiver a;
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_FAILED, a.Id()));
    // No receiver for 0x40D yet: the block is freed and nothing is posted.
    ASSERT_TRUE(PostThreadMessageA(relay, QUILLON_MSG_BLOCK_DROPPED,
                                   reinterpret_cast<WPARAM>(HeapBlock(sizeof(DroppedBlockEntry), 1)), 0));
    ASSERT_TRUE(PostThreadMessageA(relay, QUILLON_MSG_WAIT_FAILED, 0, 1));
    // This notice was posted behind the dropped block, so its arrival shows that the relay is done
    // with that one. Registering for dropped blocks any earlier could let the first block through.
    ASSERT_TRUE(a.WaitFor(1));

    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_BLOCK_DROPPED, a.Id()));
    DroppedBlockEntry entry;
    std::memset(entry.file_hash, 0xAB, sizeof entry.file_hash);
    entry.block = 9;
    void *block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof entry);
    // The heap copy is given away with the post, while entry stays here for the comparison at the
    // end.
    std::memcpy(block, &entry, sizeof entry);
    ASSERT_TRUE(PostThreadMessageA(relay, QUILLON_MSG_BLOCK_DROPPED, reinterpret_cast<WPARAM>(block), 42));
    ASSERT_TRUE(a.WaitFor(2));
    auto got = a.Messages();
    ASSERT_EQ(got.size(), 2u) << "nothing arrived for the 0x40D without a receiver";
    EXPECT_EQ(got[0].id, static_cast<UINT>(QUILLON_MSG_WAIT_FAILED));
    EXPECT_EQ(got[1].id, static_cast<UINT>(QUILLON_MSG_BLOCK_DROPPED));
    EXPECT_EQ(got[1].lParam, 42);
    ASSERT_EQ(got[1].payload.size(), sizeof entry);
    EXPECT_EQ(std::memcmp(got[1].payload.data(), &entry, sizeof entry), 0);
}

TEST_F(Relay, ReceiversStayRegisteredAcrossARestart)
{
    Receiver a;
    // Registered once, before the restart, and not again after it: the message below can arrive
    // only if the library kept the registration.
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_FOREIGN, a.Id()));
    DWORD old = relay;
    lib.Uninitial();
    Start();
    // Also ends the test when Start() found no single new thread, since relay would then still
    // hold the old id.
    ASSERT_NE(relay, old);
    ASSERT_TRUE(PostThreadMessageA(relay, QUILLON_MSG_FOREIGN, 5, 6));
    ASSERT_TRUE(a.WaitFor(1));
    EXPECT_EQ(a.Messages()[0].wParam, 5u);
    EXPECT_EQ(a.Messages()[0].lParam, 6);
}

/*
 * Tests a block manager that holds blocks of a media file in memory while writers store pieces of
 * 16384 bytes and players read them. Most tests start from block-info bytes built in memory,
 * because a write is accepted only if it fits the media size given there. The written bytes come
 * from one formula over the media position, so a read can be checked against the formula alone.
 * Further tests cover the index copy, the wait statistics, the log lines, and threads that write,
 * read and unload one block at the same time.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blockinfo/bif_writer.h"
#include "storage/block_manager.h"

using namespace quillon;

namespace {

// The index offset that stands for media without an index. It is also the highest 32-bit position,
// which the index range test uses as a position too.
const uint32_t kNoIndex = 0xFFFFFFFFu;
// Two full blocks and a last block of 1000000 bytes (62 pieces, the last 576).
const uint32_t kMediaSize = 2 * kBlockBytes + 1000000;

// The bytes of a block-info file for a media file of mediaSize bytes; the block
// check values play no part here.
std::vector<uint8_t> BifBytes(uint32_t mediaSize, uint32_t indexOffset)
{
    BifMediaDigest digest;
    digest.mediaSize = mediaSize;
    // One entry for each block, so 3 for kMediaSize: two full blocks and the short one.
    digest.blockHashes.resize(BlockCountOf(mediaSize));
    BifWriteOptions options;
    options.indexOffset = indexOffset;
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(BuildBifFileFromDigest(digest, options, file, &error)) << error;
    return file;
}

// A block manager whose block-info object describes mediaSize bytes.
std::unique_ptr<CBlockManager> Manager(uint32_t mediaSize = kMediaSize, uint32_t indexOffset = kNoIndex,
                                       CLogSink *log = nullptr)
{
    auto m = std::make_unique<CBlockManager>(log);
    const std::vector<uint8_t> bif = BifBytes(mediaSize, indexOffset);
    EXPECT_TRUE(m->PieceInfo().LoadBifBytes(bif.data(), static_cast<uint32_t>(bif.size()), "z:\\x\\bif.bif"));
    return m;
}

// Media bytes that differ at every position: the same for every writer, so a
// read that succeeds must return exactly these.
uint8_t MediaByte(uint32_t position)
{
    // One piece further on adds 8 to the value: 7 * 16384 is a multiple of 256, and 16384 >> 11 is
    // 8. Without the shift every piece would hold the same bytes, and a piece stored in the wrong
    // place would go unnoticed.
    return static_cast<uint8_t>(position * 7 + (position >> 11));
}

std::vector<uint8_t> Media(uint32_t block, uint32_t offset, uint32_t length)
{
    // The spare byte keeps data() from being null when length is 0. Callers compare by their own
    // length, not by the vector's size.
    std::vector<uint8_t> v(length + 1);
    for (uint32_t i = 0; i < length; ++i)
        v[i] = MediaByte(block * kBlockBytes + offset + i);
    return v;
}

bool WritePieces(CBlockManager &m, uint32_t block, uint32_t firstPiece, uint32_t pieces)
{
    const uint32_t size = BlockLengthOf(kMediaSize, block);
    const uint32_t offset = firstPiece * kPieceBytes;
    // The last piece of a short block is cut at the block's end: piece 61 of block 2 starts at
    // 999424, which leaves 576 bytes. firstPiece must lie inside the block, or size - offset
    // wraps.
    const uint32_t length = std::min(pieces * kPieceBytes, size - offset);
    return m.save_pice(block, offset, Media(block, offset, length).data(), length, size);
}

// Records every line; with probe set it checks, from another thread, that the
// block manager's lock is free while the line is written.
class CRecordingSink : public CLogSink {
public:
    bool LogEnabled() const override { return m_enabled; }
    void LogV(const char *tag, const char *format, va_list args) override
    {
        char text[256];
        vsnprintf(text, sizeof text, format, args);
        m_lines.push_back(std::string(tag) + "|" + text);
        if (m_probe) {
            // The call has to come from another thread, because a recursive lock would let the
            // logging thread in again and hide that it is held.
            std::future<void> other = std::async(std::launch::async, [this] { m_probe->GetBlock(0); });
            if (other.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
                m_lockHeldWhileLogging = true;
        }
    }

    bool m_enabled = true;
    CBlockManager *m_probe = nullptr;
    bool m_lockHeldWhileLogging = false;
    std::vector<std::string> m_lines;
};

}  // namespace

TEST(BlockManager, WritesAreCheckedAgainstTheContentAndTheBlock)
{
    const uint32_t last = 1000000;
    const std::vector<uint8_t> src = Media(0, 0, 2 * kPieceBytes);
    struct Case {
        uint32_t block, offset;
        const void *source;
        uint32_t length, blockSize;
        bool stored;
        const char *what;
    };
    // Each refused case breaks one rule on an otherwise good write. In the wrapping case
    // 0xFFFFC000 is a piece boundary and the 32-bit sum with 0x8000 is 0x4000, so a check of the
    // sum alone would accept it. The short last piece passes because 999424 + 576 is exactly the
    // block's 1000000 bytes.
    const Case cases[] = {
        {0, 0, src.data(), kPieceBytes, kBlockBytes, true, "a piece of a full block"},
        {2, 61 * kPieceBytes, src.data(), 576, last, true, "the short last piece"},
        {1, 0, src.data(), 0, kBlockBytes, true, "nothing"},
        {3, 0, src.data(), kPieceBytes, kBlockBytes, false, "block beyond the content"},
        {0xFFFFFFFFu, 0, src.data(), kPieceBytes, kBlockBytes, false, "block far beyond"},
        {2, 0, src.data(), kPieceBytes, kBlockBytes, false, "last block given as a full one"},
        {0, 0, src.data(), kPieceBytes, last, false, "full block given as a short one"},
        {2, 61 * kPieceBytes, src.data(), kPieceBytes, last, false, "past the end of the block"},
        {0, 0xFFFFC000u, src.data(), 0x8000, kBlockBytes, false, "offset + length wraps"},
        {0, 100, src.data(), kPieceBytes, kBlockBytes, false, "not on a piece boundary"},
        {0, 0, src.data(), 100, kBlockBytes, false, "short piece inside a block"},
        {0, 0, nullptr, kPieceBytes, kBlockBytes, false, "no source"},
    };
    for (const Case &c : cases) {
        // A new manager for each case, so that a buffer made by one case cannot be found by the
        // next.
        auto m = Manager();
        EXPECT_EQ(m->save_pice(c.block, c.offset, c.source, c.length, c.blockSize), c.stored) << c.what;
        auto buffer = m->GetBlock(c.block);
        // A write of length 0 succeeds but is expected to leave no buffer, just like a refused
        // one. The other accepted cases write exactly one piece, hence the count of 1.
        if (c.stored && c.length) {
            ASSERT_NE(buffer, nullptr) << c.what;
            EXPECT_EQ(buffer->Size(), c.blockSize) << c.what;
            EXPECT_EQ(buffer->Pieces().SetCount(), 1u) << c.what;
        } else {
            EXPECT_EQ(buffer, nullptr) << c.what << ": a write that stores nothing creates no buffer";
        }
    }
}

TEST(BlockManager, WithoutBlockInfoNothingIsStored)
{
    CBlockManager m(nullptr);
    EXPECT_FALSE(m.LoadBlockInfo(nullptr));
    EXPECT_FALSE(m.LoadBlockInfo("z:\\no\\such\\dir\\bif.bif"));
    const std::vector<uint8_t> src = Media(0, 0, kPieceBytes);
    // The same write is accepted once block info is loaded, as the first case of the test above
    // shows; here there is no media size to check it against.
    EXPECT_FALSE(m.save_pice(0, 0, src.data(), kPieceBytes, kBlockBytes));
    EXPECT_EQ(m.GetBlock(0), nullptr);
    EXPECT_FALSE(m.IsPosAtIndexRang(0));
}

TEST(BlockManager, LoadsTheBlockInfoFileFromDisk)
{
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string root = std::string(temp) + "qbm" + std::to_string(GetCurrentProcessId());
    // A directory left by an earlier process with the same id is accepted.
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::string error;
    ASSERT_TRUE(StoreBifFile(root, "content", BifBytes(kMediaSize, 3000000), &error)) << error;
    const std::string bif = root + "\\content\\bif.bif";

    CBlockManager m(nullptr);
    const bool loaded = m.LoadBlockInfo(bif.c_str());
    // The files go before the result is asserted, so a failed load leaves nothing behind. The
    // order is file, folder, root, since only an empty directory can be removed. The checks below
    // then work from what the manager has loaded.
    DeleteFileA(bif.c_str());
    RemoveDirectoryA((root + "\\content").c_str());
    RemoveDirectoryA(root.c_str());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(m.PieceInfo().MediaFileSize(), kMediaSize);
    EXPECT_TRUE(m.IsPosAtIndexRang(3000000));
    EXPECT_TRUE(WritePieces(m, 2, 0, 1));
}

TEST(BlockManager, ShortLastBlockCompletesOnlyWithItsLastPiece)
{
    auto m = Manager();
    // Pieces 0 to 60 fill 999424 bytes, all but the final 576.
    for (uint32_t p = 0; p < 61; ++p)
        ASSERT_TRUE(WritePieces(*m, 2, p, 1)) << p;
    auto buffer = m->GetBlock(2);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->PieceCount(), 62u);
    EXPECT_FALSE(buffer->IsComplete());
    // The buffer fetched earlier is the one that receives this piece, so a holder sees the block
    // become complete without asking for it again.
    ASSERT_TRUE(WritePieces(*m, 2, 61, 1));
    EXPECT_TRUE(buffer->IsComplete());
    EXPECT_EQ(std::memcmp(buffer->Data(), Media(2, 0, 1000000).data(), 1000000), 0);
}

TEST(BlockManager, InMemoryReadsNeedThePiecesTheyTouch)
{
    // A start value no case expects as a real count. It tells a read that sets the count to 0,
    // when a piece is missing, from one that leaves the count alone, when the block is not in
    // memory or the offset is outside it.
    const uint32_t kUntouched = 0x5555;
    auto m = Manager();
    ASSERT_TRUE(WritePieces(*m, 0, 0, 1));
    ASSERT_TRUE(WritePieces(*m, 2, 0, 62));
    struct Case {
        uint32_t block, offset, length;
        bool ok;
        uint32_t count;
        const char *what;
    };
    // The piece holding offset + length must be present as well. From offset 0, a length of 16384
    // ends at the start of piece 1, which was never written, while 16383 stays in piece 0. In the
    // last block 999500 + 1000 passes the end, so 1000000 - 999500 = 500 bytes come back.
    const Case cases[] = {
        {0, 0, kPieceBytes, false, 0, "ends on a boundary: piece 1 needed too"},
        {0, 0, kPieceBytes - 1, true, kPieceBytes - 1, "inside piece 0"},
        {0, kPieceBytes, 10, false, 0, "piece 1 missing"},
        {1, 0, 10, false, kUntouched, "block not in memory"},
        {2, 999500, 1000, true, 500, "cut at the end of the last block"},
        {2, 1000000, 1, false, kUntouched, "offset at the block's size"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out(c.length + 1, 0);
        uint32_t count = kUntouched;
        EXPECT_EQ(m->ReadMem(c.block, c.offset, out.data(), c.length, &count), c.ok) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        if (c.ok) {
            EXPECT_EQ(std::memcmp(out.data(), Media(c.block, c.offset, c.count).data(), c.count), 0) << c.what;
        }
    }
}

TEST(BlockManager, NewPiecesAndUnloadsAreLoggedAfterTheLockIsReleased)
{
    // Declared before the manager so that it is destroyed after it; the manager logs through this
    // pointer.
    CRecordingSink sink;
    auto m = Manager(kMediaSize, kNoIndex, &sink);
    sink.m_probe = m.get();

    ASSERT_TRUE(WritePieces(*m, 0, 0, 1));
    ASSERT_TRUE(WritePieces(*m, 0, 0, 1));  // again: ignored, not logged
    ASSERT_TRUE(WritePieces(*m, 1, 2, 2));
    EXPECT_TRUE(m->unload_block(1));
    // Block 1 is already gone and block 7 is beyond the content. Both calls return false and add
    // no line to the expected list.
    EXPECT_FALSE(m->unload_block(1));
    EXPECT_FALSE(m->unload_block(7));
    // One line for each new piece, not for each write: the write of two pieces from piece 2 gives
    // two lines, with offsets 2 * 16384 and 3 * 16384.
    const std::vector<std::string> expect = {
        "save_pice|\r\nblockNO=0.offset=0.picNO=0.",
        "save_pice|\r\nblockNO=1.offset=32768.picNO=2.",
        "save_pice|\r\nblockNO=1.offset=49152.picNO=3.",
        "unload_block|\r\n Block_NO = 1.curBlock=1.",
    };
    EXPECT_EQ(sink.m_lines, expect);
    EXPECT_FALSE(sink.m_lockHeldWhileLogging);

    sink.m_enabled = false;
    // Piece 5 is new and would be logged by an enabled sink, so an unchanged line count shows that
    // the switch was obeyed. The write itself must still succeed.
    ASSERT_TRUE(WritePieces(*m, 0, 5, 1));
    EXPECT_EQ(sink.m_lines.size(), expect.size()) << "a switched-off sink formats nothing";
}

TEST(BlockManager, AHeldBlockOutlivesItsUnloadAndTheManager)
{
    auto m = Manager();
    // All 128 pieces in one write make the block complete.
    ASSERT_TRUE(WritePieces(*m, 0, 0, 128));
    std::shared_ptr<CBlockBuffer> held = m->GetBlock(0);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->IsComplete());
    ASSERT_TRUE(m->unload_block(0));
    EXPECT_EQ(m->GetBlock(0), nullptr);
    uint32_t count = 0;
    uint8_t byte;
    EXPECT_FALSE(m->ReadMem(0, 0, &byte, 1, &count));

    // A new write starts a new, empty buffer.
    ASSERT_TRUE(WritePieces(*m, 0, 3, 1));
    auto fresh = m->GetBlock(0);
    ASSERT_NE(fresh, nullptr);
    // The held pointer keeps the old buffer alive, so its address cannot be reused and differing
    // pointers prove a second buffer.
    EXPECT_NE(fresh, held);
    EXPECT_EQ(fresh->Pieces().SetCount(), 1u);

    // Both buffers are read after the manager is destroyed: shared ownership keeps their bytes and
    // piece marks valid for the holder.
    m.reset();
    EXPECT_EQ(std::memcmp(held->Data(), Media(0, 0, kBlockBytes).data(), kBlockBytes), 0);
    EXPECT_TRUE(fresh->Pieces().Test(3));
}

TEST(BlockManager, TheFirstIndexCopyStays)
{
    auto m = Manager();
    uint8_t out[100] = {};
    // Starts at a value other than 0 so that the failed read can be seen to set it to 0.
    uint32_t count = 7;
    EXPECT_FALSE(m->HasIndex());
    EXPECT_FALSE(m->ReadIndex(0, out, 10, &count));
    EXPECT_EQ(count, 0u);
    // An empty index is refused and does not take the place of the first copy, since the 50 bytes
    // set below are still accepted.
    EXPECT_FALSE(m->SetIndex(0, out));

    const std::vector<uint8_t> first = Media(0, 0, 50);
    const std::vector<uint8_t> second = Media(1, 0, 80);
    ASSERT_TRUE(m->SetIndex(50, first.data()));
    EXPECT_FALSE(m->SetIndex(80, second.data()));
    EXPECT_TRUE(m->HasIndex());
    EXPECT_TRUE(m->ReadIndex(10, out, 100, &count));
    // 50 - 10 = 40 bytes, although 100 were asked for. Had the second index replaced the first, 70
    // would come back.
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(std::memcmp(out, first.data() + 10, 40), 0);
    // With an index present, an offset past its end is a successful read of 0 bytes; without one
    // the read fails.
    EXPECT_TRUE(m->ReadIndex(60, out, 100, &count));
    EXPECT_EQ(count, 0u);
}

TEST(BlockManager, IndexRangeComesFromTheBlockInfoFile)
{
    struct Case {
        uint32_t indexOffset;
        uint32_t position;
        bool inside;
        const char *what;
    };
    // The index runs from its offset up to, but not including, the end of the media. An offset of
    // 0 means no index, even for positions that would lie in such a range. With kNoIndex as both
    // offset and position, a plain position >= offset test would wrongly say inside.
    const Case cases[] = {
        {3000000, 2999999, false, "before the index"},
        {3000000, 3000000, true, "index start"},
        {3000000, kMediaSize - 1, true, "last byte"},
        {3000000, kMediaSize, false, "end of the media"},
        {kNoIndex, 0, false, "no index"},
        {kNoIndex, kNoIndex, false, "no index, last position"},
        {0, 0, false, "index offset 0"},
        {0, 5000, false, "index offset 0, inside its length"},
        {kMediaSize, kMediaSize, false, "index length 0"},
        {kMediaSize, kMediaSize - 1, false, "index length 0, just before"},
    };
    for (const Case &c : cases) {
        auto m = Manager(kMediaSize, c.indexOffset);
        EXPECT_EQ(m->IsPosAtIndexRang(c.position), c.inside) << c.what;
    }
}

TEST(BlockManager, WaitStatisticsPackCountAndSeconds)
{
    auto m = Manager();
    EXPECT_EQ(m->GetDelayTmCnt(), 0u);
    for (int i = 0; i < 3; ++i)
        m->BeginWait();
    m->EndWait(30100);
    m->EndWait(999);
    // The count is in the high 16 bits and the seconds in the low 16. Milliseconds are added up
    // before the division: 30100 + 999 = 31099 gives 31, where rounding each wait down first would
    // give 30.
    EXPECT_EQ(m->GetDelayTmCnt(), 3u << 16 | 31u);

    m->ResetWaitStats();
    EXPECT_EQ(m->GetDelayTmCnt(), 0u);

    // The count wraps at 65536; only the low 16 bits of the seconds are given.
    for (int i = 0; i < 65537; ++i)
        m->BeginWait();
    // 65538500 ms is 65538 seconds, and its low 16 bits are 2. The extra seconds must not spill
    // into the count, which is 65537 - 65536 = 1.
    m->EndWait((65536 + 2) * 1000 + 500);
    EXPECT_EQ(m->GetDelayTmCnt(), 1u << 16 | 2u);
    // The total in milliseconds wraps at 32 bits.
    m->ResetWaitStats();
    m->EndWait(0xFFFFFFFFu);
    // 0xFFFFFFFF + 1001 is 2^32 + 1000, which leaves 1000.
    m->EndWait(1001);
    EXPECT_EQ(m->TotalWaitTime(), 1000u);
}

// The write path fills, checks and unloads a block while players read it: a
// read either fails or returns the media's bytes, and a holder of a complete
// block reads all of it whatever the others do.
TEST(BlockManager, WritersReadersAndUnloadsRunTogether)
{
    auto m = Manager();
    const std::vector<uint8_t> media = Media(0, 0, kBlockBytes);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            std::vector<uint8_t> out(3 * kPieceBytes);
            uint32_t i = r;
            while (!stop.load()) {
                // The multiplier is odd and the block size a power of two, so the offsets wander
                // over the whole block, on and off piece boundaries. The length is 1 to 49151 and
                // so fits the buffer of three pieces.
                const uint32_t offset = (i * 40961u) % kBlockBytes;
                const uint32_t length = 1 + (i * 977u) % (3 * kPieceBytes - 1);
                uint32_t count = 0;
                if (m->ReadMem(0, offset, out.data(), length, &count)) {
                    reads.fetch_add(1);
                    for (uint32_t k = 0; k < count; ++k)
                        if (out[k] != MediaByte(offset + k)) {
                            bad.fetch_add(1);
                            break;
                        }
                }
                if (auto held = m->GetBlock(0)) {
                    // IsComplete comes first because the bytes of an unfinished block may still be
                    // changing. The held pointer keeps the buffer alive if a writer unloads it
                    // during the comparison.
                    if (held->IsComplete() && std::memcmp(held->Data(), media.data(), kBlockBytes) != 0)
                        bad.fetch_add(1);
                }
                ++i;
            }
        });
    }

    // Two writers as the download engine might use; whoever completes the
    // block unloads it, as the write path does after storing it.
    std::vector<std::thread> writers;
    std::atomic<int> unloads{0};
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < 20; ++round) {
                for (uint32_t p = 0; p < kPiecesPerBlock; ++p) {
                    // One writer goes up and the other down, so they share the filling of a block
                    // and either may complete it.
                    const uint32_t piece = w ? kPiecesPerBlock - 1 - p : p;
                    WritePieces(*m, 0, piece, 1);
                    auto block = m->GetBlock(0);
                    // The pointer is taken before the unload, so the bytes can still be compared
                    // afterwards. Both writers may see the block complete; the result of
                    // unload_block decides which of them counts it.
                    if (block && block->IsComplete() && m->unload_block(0)) {
                        unloads.fetch_add(1);
                        if (std::memcmp(block->Data(), media.data(), kBlockBytes) != 0)
                            bad.fetch_add(1);
                    }
                }
            }
        });
    }
    for (auto &t : writers)
        t.join();
    // Readers loop until this is set, so it must follow the writers' join and precede their own;
    // they thus read for as long as blocks are being written.
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // Without these two checks the test would also pass if no block was ever completed or no read
    // ever succeeded.
    EXPECT_GT(unloads.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

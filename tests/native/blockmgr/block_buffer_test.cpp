/*
 * Checks how a media file is cut into blocks and pieces, and how one block accepts writes in whole
 * pieces and hands back ranges whose pieces are present. SavePieces copies the data and marks the
 * pieces; CopyOut and IsComplete depend on those marks, so a test has to save pieces before a read
 * can succeed. The table tests pin down single rules and edge values, and the last test mixes
 * random writes and reads and compares them with a plain byte array. Buffers are created inside
 * the tests, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "storage/block_buffer.h"

using namespace quillon;

namespace {

// Bytes that differ at every position and between two fills.
std::vector<uint8_t> Pattern(uint32_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    // 31 is odd, so the 256 bytes from a multiple of 256 are all different, and i >> 8 shifts the
    // next 256 by one, so neighbouring pieces do not look alike. Another seed changes every byte.
    for (uint32_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
    return v;
}

bool SavePiece(CBlockBuffer &b, const std::vector<uint8_t> &src, uint32_t p)
{
    const uint32_t from = p * kPieceBytes;
    // The last piece is only as long as what is left of the block. p must be below the piece
    // count: beyond it, from can exceed the size and the unsigned subtraction wraps.
    const uint32_t len = std::min<uint32_t>(kPieceBytes, b.Size() - from);
    return b.SavePieces(from, src.data() + from, len, nullptr);
}

}  // namespace

TEST(BlockGeometry, BlockCountAndSizeFollowTheMediaFileSize)
{
    struct Case {
        uint32_t fileSize;
        uint32_t blocks;
        uint32_t block;
        uint32_t size;
    };
    // Blocks count from 0: 5000000 - 2 * 2097152 leaves 805696 for block 2. The largest size
    // guards against 32-bit sums, since rounding up with 0xFFFFFFFF + 2097151 would wrap and give
    // 0 blocks. Block 0xFFFFFFFF guards the product, which would wrap to the start of block 2047.
    const Case cases[] = {
        {5000000, 3, 2, 805696},
        {5000000, 3, 1, kBlockBytes},
        {5000000, 3, 3, 0},
        {4194304, 2, 1, kBlockBytes},
        {4194305, 3, 2, 1},
        {0, 0, 0, 0},
        {0xFFFFFFFFu, 2048, 2047, kBlockBytes - 1},
        {0xFFFFFFFFu, 2048, 0xFFFFFFFFu, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BlockCountOf(c.fileSize), c.blocks) << c.fileSize;
        EXPECT_EQ(BlockLengthOf(c.fileSize, c.block), c.size) << c.fileSize << " block " << c.block;
    }
    // The same rule for a block-info file's own block size; no 32-bit wrap.
    struct Declared {
        uint32_t fileSize;
        uint32_t blockSize;
        uint32_t block;
        uint32_t size;
    };
    // In 32 bits 2 * 0x80000000 wraps to 0, which would make block 2 look like block 0 instead of
    // lying past the end. A block size of 0 gives length 0.
    const Declared declared[] = {
        {5000, 1000, 4, 1000},
        {5001, 1000, 5, 1},
        {5000, 1000, 5, 0},
        {5000, 0, 0, 0},
        {0xFFFFFFFFu, 0x80000000u, 1, 0x7FFFFFFFu},
        {0xFFFFFFFFu, 0x80000000u, 2, 0},
        {0xFFFFFFFFu, 0x80000000u, 3, 0},
    };
    for (const Declared &c : declared)
        EXPECT_EQ(BlockLengthOf(c.fileSize, c.blockSize, c.block), c.size) << c.fileSize << "/" << c.blockSize;
    EXPECT_EQ(PieceCountOf(kBlockBytes), 128u);
    // A started piece counts: 61 pieces cover 999424 bytes and the last 576 need one more.
    EXPECT_EQ(PieceCountOf(1000000), 62u);
    EXPECT_EQ(PieceCountOf(805696), 50u);
}

TEST(BlockBuffer, OnlyWholePiecesOnBoundariesFitABlock)
{
    struct Case {
        uint32_t size, offset, length;
        bool fits;
        const char *what;
    };
    // A write must start on a piece boundary and end on one or at the block's end: 983040 + 16960
    // is exactly 1000000, so it fits. In the wrapping case 0xFFFFC000 + 0x8000 becomes 0x4000, a
    // boundary inside the block, so a check on the plain 32-bit sum would accept it.
    const Case cases[] = {
        {kBlockBytes, 0, kPieceBytes, true, "one piece"},
        {kBlockBytes, 5 * kPieceBytes, 3 * kPieceBytes, true, "three pieces"},
        {kBlockBytes, 127 * kPieceBytes, kPieceBytes, true, "last piece of a full block"},
        {kBlockBytes, 0, kBlockBytes, true, "whole block"},
        {100, 0, 100, true, "short last piece ending the block"},
        {1000000, 999424, 576, true, "576-byte last piece"},
        {1000000, 983040, 16960, true, "a piece and the short last piece"},
        {kBlockBytes, 0, 0, true, "nothing at a boundary"},
        {kBlockBytes, 0, 100, false, "short piece inside the block"},
        {kBlockBytes, 0, 20000, false, "a piece and a part of the next"},
        {kBlockBytes, 100, kPieceBytes, false, "not on a piece boundary"},
        {kBlockBytes, 100, kPieceBytes - 100, false, "only the tail of a piece"},
        {1000000, 999500, 500, false, "only the tail of a short last piece"},
        {kBlockBytes, 127 * kPieceBytes, kPieceBytes + 1, false, "past the block"},
        {1000000, 999424, 577, false, "past a short block"},
        {kBlockBytes, kBlockBytes, kPieceBytes, false, "starts at the end"},
        {kBlockBytes, 0xFFFFC000u, 0x8000, false, "offset + length wraps"},
        {kBlockBytes, kPieceBytes, 0xFFFFFFFFu, false, "huge length"},
        {0, 0, 0, false, "empty block"},
        {kBlockBytes + kPieceBytes, 0, kPieceBytes, false, "block above 2 MiB"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CBlockBuffer::FitsBlock(c.size, c.offset, c.length), c.fits) << c.what;
        if (c.size == 0 || c.size > kBlockBytes) {
            EXPECT_EQ(CBlockBuffer::Create(c.size), nullptr) << c.what;
            continue;
        }
        auto b = CBlockBuffer::Create(c.size);
        ASSERT_NE(b, nullptr);
        // The source is only as long as the write claims, so ASan catches any
        // copy beyond it; a refused write leaves the block untouched.
        std::vector<uint8_t> src = Pattern(c.fits ? c.length : 0, 1);
        // Keeps the vector from being empty, as data() may be null for an empty one and the
        // zero-length and refused writes need a real pointer.
        src.push_back(0);
        EXPECT_EQ(b->SavePieces(c.offset, src.data(), c.length, nullptr), c.fits) << c.what;
        if (!c.fits) {
            EXPECT_EQ(b->Pieces().SetCount(), 0u) << c.what;
            // A new block is all zeros, so a stray byte from a refused write shows up here.
            for (uint32_t i = 0; i < c.size; ++i)
                ASSERT_EQ(b->Data()[i], 0) << c.what << " at " << i;
        }
    }
}

TEST(BlockBuffer, ShortLastBlockCompletesWithItsShortLastPiece)
{
    auto b = CBlockBuffer::Create(1000000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->PieceCount(), 62u);
    const std::vector<uint8_t> src = Pattern(1000000, 7);
    for (uint32_t p = 0; p < 61; ++p) {
        ASSERT_TRUE(SavePiece(*b, src, p)) << p;
        ASSERT_FALSE(b->IsComplete()) << p;
    }
    CBlockBuffer::StoredPieces stored;
    ASSERT_TRUE(b->SavePieces(61 * kPieceBytes, src.data() + 61 * kPieceBytes, 576, &stored));
    EXPECT_EQ(stored.count, 1u);
    EXPECT_EQ(stored.piece[0], 61u);
    EXPECT_TRUE(b->IsComplete());
    EXPECT_EQ(std::memcmp(b->Data(), src.data(), src.size()), 0);
}

TEST(BlockBuffer, APieceWrittenTwiceKeepsItsFirstBytes)
{
    auto b = CBlockBuffer::Create(kBlockBytes);
    ASSERT_NE(b, nullptr);
    const std::vector<uint8_t> first = Pattern(3 * kPieceBytes, 1);
    const std::vector<uint8_t> second = Pattern(3 * kPieceBytes, 2);
    CBlockBuffer::StoredPieces stored;
    ASSERT_TRUE(b->SavePieces(kPieceBytes, first.data(), kPieceBytes, &stored));
    EXPECT_EQ(stored.count, 1u);
    // Pieces 0..2 again: only 0 and 2 are new.
    ASSERT_TRUE(b->SavePieces(0, second.data(), 3 * kPieceBytes, &stored));
    ASSERT_EQ(stored.count, 2u);
    EXPECT_EQ(stored.piece[0], 0u);
    EXPECT_EQ(stored.piece[1], 2u);
    EXPECT_EQ(std::memcmp(b->Data(), second.data(), kPieceBytes), 0);
    EXPECT_EQ(std::memcmp(b->Data() + kPieceBytes, first.data(), kPieceBytes), 0);
    // Skipping piece 1 must still move the source forward, or piece 2 would get the bytes meant
    // for piece 1.
    EXPECT_EQ(std::memcmp(b->Data() + 2 * kPieceBytes, second.data() + 2 * kPieceBytes, kPieceBytes), 0);
    EXPECT_EQ(b->Pieces().SetCount(), 3u);
}

TEST(BlockBuffer, ReadsNeedEveryPieceUpToThePieceAfterTheRange)
{
    // Tells two failures apart: a missing piece sets the count to 0, while an offset at or past
    // the size leaves it as it was.
    const uint32_t kUntouched = 0xABCDu;
    struct Case {
        uint32_t size;
        uint32_t present;
        uint32_t offset, length;
        bool ok;
        uint32_t count;
        const char *what;
    };
    // The needed pieces run from offset / kPieceBytes to end / kPieceBytes inclusive, with the end
    // first cut to the block and the index to the last piece. Reading 16384 bytes from 0 gives
    // 16384 / 16384 = 1 and needs piece 1; one byte less stays in piece 0.
    const Case cases[] = {
        {kBlockBytes, 1, 0, kPieceBytes, false, 0, "ends on a boundary: needs piece 1"},
        {kBlockBytes, 1, 0, kPieceBytes - 1, true, kPieceBytes - 1, "inside piece 0"},
        {kBlockBytes, 1, 0, 0, true, 0, "nothing at a present piece"},
        {kBlockBytes, 1, kPieceBytes, 1, false, 0, "missing piece"},
        {kBlockBytes, 128, 127 * kPieceBytes, kPieceBytes, true, kPieceBytes, "ends at the block end"},
        {kBlockBytes, 128, 100, kBlockBytes, true, kBlockBytes - 100, "cut at the block end"},
        {50000, 4, 49500, 1000, true, 500, "cut at a short block's end"},
        {50000, 4, 50000, 1, false, kUntouched, "offset at the size"},
        {50000, 4, 0xFFFFFFFFu, 0xFFFFFFFFu, false, kUntouched, "offset far beyond"},
        {50000, 4, 1, 0xFFFFFFFFu, true, 49999, "length that would wrap"},
    };
    for (const Case &c : cases) {
        auto b = CBlockBuffer::Create(c.size);
        ASSERT_NE(b, nullptr);
        const std::vector<uint8_t> src = Pattern(c.size, 3);
        for (uint32_t p = 0; p < c.present; ++p)
            ASSERT_TRUE(SavePiece(*b, src, p));
        std::vector<uint8_t> out(c.size + 1, 0);
        uint32_t count = kUntouched;
        EXPECT_EQ(b->CopyOut(c.offset, out.data(), c.length, &count), c.ok) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        if (c.ok) {
            EXPECT_EQ(std::memcmp(out.data(), src.data() + c.offset, c.count), 0) << c.what;
        }
    }
}

// Random writes, valid or not, against a byte model: every accepted piece holds
// the bytes of its first write, reads return exactly what the model says, and
// nothing is touched outside the block (AddressSanitizer).
TEST(BlockBuffer, RandomWritesAndReadsMatchAModel)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        const uint32_t size = round % 3 == 0 ? kBlockBytes : 1 + rng() % kBlockBytes;
        auto b = CBlockBuffer::Create(size);
        ASSERT_NE(b, nullptr);
        const uint32_t pieces = PieceCountOf(size);
        std::vector<uint8_t> model(size, 0);
        std::vector<bool> present(pieces, false);
        for (int op = 0; op < 200; ++op) {
            // p may equal the piece count, one past the last piece, so that writes beyond the
            // block come up too.
            const uint32_t p = rng() % (pieces + 1);
            const uint32_t offset = p * kPieceBytes + (rng() % 8 == 0 ? rng() % kPieceBytes : 0);
            const uint32_t n = rng() % 4 == 0 ? rng() % (3 * kPieceBytes) : (1 + rng() % 3) * kPieceBytes;
            std::vector<uint8_t> src = Pattern(n, static_cast<uint8_t>(op));
            const bool fits = CBlockBuffer::FitsBlock(size, offset, n);
            ASSERT_EQ(b->SavePieces(offset, src.data(), n, nullptr), fits);
            if (fits) {
                // fits guarantees that offset is on a boundary, so a zero-length write runs no
                // round and marks nothing.
                for (uint32_t q = offset / kPieceBytes; q * kPieceBytes < offset + n; ++q) {
                    if (present[q])
                        continue;
                    present[q] = true;
                    const uint32_t end = std::min(size, (q + 1) * kPieceBytes);
                    for (uint32_t i = q * kPieceBytes; i < end; ++i)
                        model[i] = src[i - offset];
                }
            }
            const uint32_t ro = rng() % (size + 1);
            const uint32_t rn = rng() % (2 * kPieceBytes);
            std::vector<uint8_t> out(rn);
            uint32_t count = 0;
            const bool ok = b->CopyOut(ro, out.data(), rn, &count);
            bool expect = ro < size;
            const uint32_t cut = expect ? std::min(rn, size - ro) : 0;
            if (expect) {
                // The model's version of the read rule. For size 50000, ro 40000 and rn 20000, cut
                // is 10000 and last is 50000 / 16384 = 3. A read to the end of a full block gives
                // 128, which the cap brings down to 127.
                const uint32_t last = std::min((ro + cut) / kPieceBytes, pieces - 1);
                for (uint32_t q = ro / kPieceBytes; q <= last; ++q)
                    expect = expect && present[q];
            }
            ASSERT_EQ(ok, expect) << "read " << ro << "+" << rn << " of " << size;
            if (ok) {
                ASSERT_EQ(count, cut);
                ASSERT_EQ(std::memcmp(out.data(), model.data() + ro, cut), 0);
            }
        }
        // size is at least 1, so there is at least one piece and an untouched block never counts
        // as complete.
        bool all = true;
        for (bool q : present)
            all = all && q;
        EXPECT_EQ(b->IsComplete(), all);
    }
}

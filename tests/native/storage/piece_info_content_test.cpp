// The store's view of a real block-info object, and the check of stored block
// bytes against it, by CRC and by sampled hash.
#include <gtest/gtest.h>

#include <vector>

#include "blockinfo/bif_writer.h"
#include "blockinfo/file_piece_info.h"
#include "storage/block_check.h"
#include "storage/block_geometry.h"
#include "storage/piece_info_content.h"

namespace quillon {
namespace {

// A linear congruential generator with a fixed seed, so both tests see the same bytes on each run.
// The unsigned multiply wraps modulo 2^32 by design, and the byte is taken from bits 16 to 23
// because the lowest bits of such a generator repeat after short periods.
std::vector<uint8_t> Media(uint32_t size)
{
    std::vector<uint8_t> m(size);
    uint32_t x = 12345;
    for (uint8_t &b : m) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return m;
}

TEST(PieceInfoContent, ChecksBlocksAsTheBlockInfoFileSays)
{
    // 5000000 bytes make two full blocks of 2097152 and a short third of 805696, so valid block
    // numbers are 0 to 2 and 3 is the first one past the end.
    const std::vector<uint8_t> media = Media(5000000);
    for (bool crc : {false, true}) {
        SCOPED_TRACE(crc ? "CRC" : "hash");
        BifWriteOptions options;
        options.crcCheck = crc;
        options.headerText = "header";
        std::vector<uint8_t> file;
        std::string id;
        ASSERT_TRUE(BuildBifFile(media.data(), uint32_t(media.size()), options, file, id));
        CFilePieceInfo info;
        ASSERT_TRUE(info.LoadBifBytes(file.data(), uint32_t(file.size()), nullptr));
        const CPieceInfoContent content(info, 1);

        EXPECT_EQ(ToHash20(info.WholeFileHash()), content.FileHash());
        EXPECT_EQ("header", content.HeaderText());
        EXPECT_EQ(3u, content.BlockCount());
        EXPECT_EQ(5000000u, content.MediaFileSize());
        EXPECT_EQ(1u, content.ReaderKind());
        uint32_t value = 0;
        // A CRC is declared just when the file was written with crcCheck; block 3 is refused in
        // both modes.
        EXPECT_EQ(crc, content.DeclaredBlockCrc(2, value));
        EXPECT_FALSE(content.DeclaredBlockCrc(3, value));
        std::string text;
        // The hash text is there in CRC mode too, which the zero-CRC test below relies on. A
        // 20-byte SHA-1 in base32 gives 160 / 5 = 32 characters.
        EXPECT_TRUE(content.ExpectedBlockHashText(2, text));
        EXPECT_EQ(32u, text.size());
        EXPECT_FALSE(content.ExpectedBlockHashText(3, text));

        EXPECT_EQ(2097152u, BlockLengthOf(content.MediaFileSize(), 0));
        EXPECT_EQ(805696u, BlockLengthOf(content.MediaFileSize(), 2));
        EXPECT_EQ(0u, BlockLengthOf(content.MediaFileSize(), 3));
        std::vector<uint8_t> last(media.begin() + 2 * 2097152, media.end());
        EXPECT_EQ(BlockVerdict::kGood, CheckBlockBytes(content, 2, last.data(), uint32_t(last.size())));
        // At 805696 bytes the sample schedule reads the last 512 bytes of every 16 KiB, first
        // 15872 to 16383, so byte 15875 is hashed. A CRC covers it as well, hence kBad in both
        // modes.
        last[15872 + 3] ^= 1;  // inside a sample of the sampled hash
        EXPECT_EQ(BlockVerdict::kBad, CheckBlockBytes(content, 2, last.data(), uint32_t(last.size())));
        // The same XOR again restores the byte, so the next verdict depends on byte 100 alone.
        last[15872 + 3] ^= 1;
        last[100] ^= 1;  // outside every sample: only a CRC sees it
        EXPECT_EQ(crc ? BlockVerdict::kBad : BlockVerdict::kGood,
                  CheckBlockBytes(content, 2, last.data(), uint32_t(last.size())));
    }
}

TEST(BlockCheck, ACrcOfZeroMeansTheBlockIsCheckedByItsHash)
{
    const std::vector<uint8_t> media = Media(5000000);
    // The digest is built block by block here, because one CRC has to be changed between hashing
    // the media and writing the file.
    BifMediaDigest digest;
    CBifDigestBuilder builder(uint32_t(media.size()), kBlockDataSize);
    for (uint32_t b = 0; b < 3; ++b)
        ASSERT_TRUE(builder.AddBlock(media.data() + b * kBlockDataSize, BlockLengthOf(uint32_t(media.size()), b)));
    ASSERT_TRUE(builder.Finish(CSha1Hash(), digest));
    // Only block 1 loses its CRC; its hash in the digest stays right, so the fallback has
    // something true to compare with.
    digest.blockCrcs[1] = 0;
    BifWriteOptions options;
    options.crcCheck = true;
    std::vector<uint8_t> file;
    ASSERT_TRUE(BuildBifFileFromDigest(digest, options, file));
    CFilePieceInfo info;
    ASSERT_TRUE(info.LoadBifBytes(file.data(), uint32_t(file.size()), nullptr));
    const CPieceInfoContent content(info, 1);

    std::vector<uint8_t> block(media.begin() + kBlockDataSize, media.begin() + 2 * kBlockDataSize);
    const BlockCheck good = CheckBlock(content, 1, block.data(), kBlockDataSize);
    EXPECT_EQ(BlockCheckKind::kHash, good.kind);
    EXPECT_EQ(BlockVerdict::kGood, good.verdict);
    EXPECT_EQ(good.expectedHash, good.computedHash);
    // Byte 15875 lies in the first sample of a full 2 MiB block too, so the hash check must notice
    // this flip.
    block[15872 + 3] ^= 1;  // inside a sample
    const BlockCheck bad = CheckBlock(content, 1, block.data(), kBlockDataSize);
    EXPECT_EQ(BlockVerdict::kBad, bad.verdict);
    EXPECT_NE(bad.expectedHash, bad.computedHash);
    // Its neighbours keep their CRCs.
    EXPECT_EQ(BlockCheckKind::kCrc, CheckBlock(content, 0, media.data(), kBlockDataSize).kind);
    EXPECT_EQ(BlockVerdict::kGood, CheckBlock(content, 0, media.data(), kBlockDataSize).verdict);
}

}  // namespace
}  // namespace quillon

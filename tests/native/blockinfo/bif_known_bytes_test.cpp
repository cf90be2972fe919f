// A block-info file laid out by hand, field by field, for a fixed media of two
// blocks (2 MiB and 40000 bytes): the writer must produce exactly these bytes,
// and the parser must read every value back from them.
//
// The hashes and CRCs below were computed once with Python 3 (hashlib.sha1,
// zlib.crc32, base64.b32encode) over the same media bytes, following the file
// layout of blockinfo/bif_layout.h and the sample schedule of
// blockinfo/sample_schedule.h, not with this library:
//   whole-file hash  SHA-1 of LE32(2137152) and 512 bytes at 15872 + k * 16384
//                    (k = 0..129), then the last 512 bytes
//   block 0 hash     SHA-1 of LE32(2097152) and 512 bytes at 15872 + k * 16384
//   block 1 hash     SHA-1 of LE32(40000), bytes [0, 16384) and [32768, 40000)
//   block CRCs       zlib.crc32 of each block
//   body CRC         zlib.crc32 of body bytes 56 to the end
//   body hash        SHA-1 of LE32(body length) and body bytes 56 to the end
//   content ID       base32 of the whole-file hash, lower case
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blockinfo/bif_writer.h"
#include "blockinfo/file_piece_info.h"
#include "blockinfo/sha1_hash.h"

namespace quillon {
namespace {

const uint32_t kMediaSize = 2097152 + 40000;
const char kContentId[] = "kld4qeryg2ct6bh6qgns4rptiqfvcsff";
const char kWholeHash[] = "52c7c8123836853f04fe819b2e45f3440b5148a5";
const char kBlockHash0[] = "ea0e04971275cafaf68329adb682d9cab2c6d628";
const char kBlockHash1[] = "62be8187ac31bf11eb1843ba027ac639c3d9c120";
const uint32_t kBlockCrc0 = 0x0EBAE65F;
const uint32_t kBlockCrc1 = 0xE7B43742;

// The two ways a file checks its blocks; the body differs by the check tag and
// the CRC table, so its length, CRC and hash differ too.
struct Known {
    bool crc;
    uint32_t bodyLength;
    uint32_t bodyCrc;
    const char *bodyHash;
};
const Known kKnown[] = {
    {true, 170, 0x02A61D42, "ad665883c49e2be75122b00614a5f237fcd09fd7"},
    {false, 162, 0x6DEC7478, "819f0a3030a2397e2a86ebb181df03bb704d00f4"},
};

std::vector<uint8_t> Media()
{
    std::vector<uint8_t> m(kMediaSize);
    for (uint32_t i = 0; i < kMediaSize; ++i)
        m[i] = uint8_t((i * 167u) ^ (i >> 8));
    return m;
}

BifWriteOptions Options(bool crc)
{
    BifWriteOptions o;
    o.crcCheck = crc;
    o.mediaTime = 0x01020304;
    o.maxBitRate = 1000000;
    o.avgBitRate = 500000;
    o.indexOffset = 2097152;
    o.duration = 77;
    o.detectMediaKind = false;
    o.mediaKind = 1;
    o.title = "Known";
    o.author = "me";
    o.headerText = "hdr";
    return o;
}

// Little-endian bytes appended one field at a time.
struct Bytes {
    std::vector<uint8_t> v;
    void Raw(const void *p, size_t n)
    {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        v.insert(v.end(), b, b + n);
    }
    void Text(const char *s) { Raw(s, std::strlen(s) + 1); }
    void U16(uint16_t x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); }
    void U32(uint32_t x) { U16(uint16_t(x)), U16(uint16_t(x >> 16)); }
    void Zeros(size_t n) { v.insert(v.end(), n, 0); }
    void Hex(const char *h)
    {
        for (; h[0] && h[1]; h += 2)
            v.push_back(uint8_t(std::stoul(std::string(h, 2), nullptr, 16)));
    }
};

std::vector<uint8_t> HandLaidFile(const Known &k)
{
    Bytes f;
    f.Text("hdr");                           // header text
    f.Hex(k.bodyHash);                       // body hash
    f.Raw(".FPI", 4);                        // body 0: magic
    f.U32(0x01020304);                       //   4 media file time
    f.Raw(k.crc ? "CRC\0" : "\0\0\0\0", 4);  // 8 check tag
    f.U32(k.bodyCrc);                        //  12 body CRC
    f.Zeros(40);                             //  16 reserved
    f.U32(k.bodyLength);                     //  56 body length
    f.U32(kMediaSize);                       //  60 media file size
    f.U32(1000000);                          //  64 max bit rate
    f.U32(500000);                           //  68 average bit rate
    f.U32(2097152);                          //  72 index offset
    f.U32(40000);                            //  76 index length
    f.U32(77);                               //  80 duration
    f.U16(1);                                //  84 media kind: RealMedia
    f.U16(2);                                //  86 block count
    f.U32(2097152);                          //  88 block size
    f.Text("Known");                         //  92 title, author, rights
    f.Text("me");
    f.Text("");
    f.Hex(kWholeHash);   // whole-file hash
    f.Hex(kBlockHash0);  // block hashes
    f.Hex(kBlockHash1);
    if (k.crc) {  // block CRCs
        f.U32(kBlockCrc0);
        f.U32(kBlockCrc1);
    }
    return f.v;
}

std::string HexOf(const uint8_t *p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += kDigits[p[i] >> 4], s += kDigits[p[i] & 15];
    return s;
}

size_t FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

TEST(BifKnownBytes, TheWriterProducesTheFileLaidOutByHand)
{
    const std::vector<uint8_t> media = Media();
    for (const Known &k : kKnown) {
        SCOPED_TRACE(k.crc ? "crc" : "hash");
        const std::vector<uint8_t> expected = HandLaidFile(k);
        ASSERT_EQ(expected.size(), 4 + 20 + k.bodyLength);
        std::vector<uint8_t> file;
        std::string id, error;
        ASSERT_TRUE(BuildBifFile(media.data(), kMediaSize, Options(k.crc), file, id, &error)) << error;
        EXPECT_EQ(file, expected) << "first difference at byte " << FirstDifference(file, expected);
        EXPECT_EQ(id, kContentId);
    }
}

TEST(BifKnownBytes, TheParserReadsTheFileLaidOutByHand)
{
    for (const Known &k : kKnown) {
        SCOPED_TRACE(k.crc ? "crc" : "hash");
        const std::vector<uint8_t> file = HandLaidFile(k);
        CFilePieceInfo info;
        ASSERT_TRUE(info.LoadBifBytes(file.data(), uint32_t(file.size()), "R\\id\\bif.bif"));
        EXPECT_EQ(info.HeaderText(), "hdr");
        EXPECT_EQ(info.BodyLength(), k.bodyLength);
        EXPECT_EQ(info.MediaFileTime(), 0x01020304u);
        EXPECT_EQ(info.HasCrcTag(), k.crc);
        EXPECT_EQ(info.MediaFileSize(), kMediaSize);
        EXPECT_EQ(info.MaxBitRate(), 1000000u);
        EXPECT_EQ(info.AvgBitRate(), 500000u);
        EXPECT_EQ(info.IndexOffset(), 2097152u);
        EXPECT_EQ(info.IndexLength(), 40000u);
        EXPECT_EQ(info.Duration(), 77u);
        EXPECT_EQ(info.MediaKind(), 1);
        EXPECT_EQ(info.BlockCount(), 2u);
        EXPECT_EQ(info.BlockSize(), 2097152u);
        EXPECT_EQ(info.BlockLength(1), 40000u);
        EXPECT_EQ(info.Title(), "Known");
        EXPECT_EQ(info.Author(), "me");
        EXPECT_EQ(info.Rights(), "");
        EXPECT_EQ(HexOf(info.WholeFileHash().Bytes(), 20), kWholeHash);
        EXPECT_EQ(ContentIdOf(info.WholeFileHash()), kContentId);
        CSha1Hash h;
        ASSERT_TRUE(info.GetBlockHash(0, h));
        EXPECT_EQ(HexOf(h.Bytes(), 20), kBlockHash0);
        ASSERT_TRUE(info.GetBlockHash(1, h));
        EXPECT_EQ(HexOf(h.Bytes(), 20), kBlockHash1);
        uint32_t crc0 = 0, crc1 = 0;
        EXPECT_EQ(info.GetBlockCrc(0, crc0), k.crc);
        EXPECT_EQ(info.GetBlockCrc(1, crc1), k.crc);
        if (k.crc) {
            EXPECT_EQ(crc0, kBlockCrc0);
            EXPECT_EQ(crc1, kBlockCrc1);
        }
    }
}

}  // namespace
}  // namespace quillon

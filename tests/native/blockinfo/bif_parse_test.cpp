// Block-info files built in memory by the writer, loaded back with the checks
// of a file load, and hostile variants of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blockinfo/base32.h"
#include "blockinfo/bif_layout.h"
#include "blockinfo/bif_verify.h"
#include "blockinfo/bif_writer.h"
#include "blockinfo/crc32.h"
#include "blockinfo/file_piece_info.h"
#include "blockinfo/sampled_hash.h"
#include "blockinfo/sha1.h"

namespace quillon {
namespace {

// A linear congruential generator, so the same seed gives the same bytes in each run, and a
// shorter media is a prefix of a longer one.
std::vector<uint8_t> Media(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after short
        // periods.
        b = uint8_t(x >> 16);
    }
    return v;
}

// Blocks of 4096 bytes keep a media of several blocks small: 10000 bytes make blocks of 4096, 4096
// and 1808.
BifWriteOptions Options(bool crc, uint32_t blockSize = 4096)
{
    BifWriteOptions o;
    o.crcCheck = crc;
    o.blockSize = blockSize;
    return o;
}

std::vector<uint8_t> Build(const std::vector<uint8_t> &media, const BifWriteOptions &o)
{
    std::vector<uint8_t> file;
    std::string id, error;
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function; after
    // a failure the caller gets whatever the writer left in file.
    EXPECT_TRUE(BuildBifFile(media.data(), uint32_t(media.size()), o, file, id, &error)) << error;
    return file;
}

// The parts of a file: header text, stored body hash, body.
struct Parts {
    std::string header;
    std::vector<uint8_t> hash;
    std::vector<uint8_t> body;
};

// Expects a file from the writer: the scan for the zero byte and the 20 hash bytes after it are
// not checked against the size.
Parts Split(const std::vector<uint8_t> &file)
{
    Parts p;
    size_t zero = 0;
    while (file[zero] != 0)
        ++zero;
    p.header.assign(file.begin(), file.begin() + zero);
    // With the header text "hdr" the zero byte is at 3, the hash at 4 to 23 and the body starts at
    // 24.
    p.hash.assign(file.begin() + zero + 1, file.begin() + zero + 21);
    p.body.assign(file.begin() + zero + 21, file.end());
    return p;
}

// Body changed after the fact: length field as given, body CRC and body hash
// made to match again.
std::vector<uint8_t> Reseal(const std::string &header, std::vector<uint8_t> body, uint32_t lengthField)
{
    // The length comes first because the body CRC and the body hash both cover it; storing it
    // later would break the seal. The body is a copy, so the caller's bytes stay as they were.
    BifStore32(body.data() + kBifBodyLengthAt, lengthField);
    UpdateBifBodyCrc(body);
    std::vector<uint8_t> file;
    EXPECT_TRUE(AssembleBifFile(header, body, file));
    return file;
}
std::vector<uint8_t> Reseal(const std::string &header, const std::vector<uint8_t> &body)
{
    // Here the length field tells the truth, so a refusal must come from some other change in the
    // body.
    return Reseal(header, body, uint32_t(body.size()));
}

bool Load(CFilePieceInfo &info, const std::vector<uint8_t> &file)
{
    return info.LoadBifBytes(file.data(), uint32_t(file.size()), "R\\id\\bif.bif");
}

// What a refused load must leave behind, also in an object that held a good file before. The
// header text is not checked, since ParseBody keeps it even when it refuses the body.
void ExpectReset(const CFilePieceInfo &info)
{
    EXPECT_FALSE(info.IsLoaded());
    EXPECT_EQ(info.BlockCount(), 0u);
    EXPECT_EQ(info.MediaFileSize(), 0u);
    // Zero would be a valid index offset, so all bits set stands for no value here and in the two
    // checks below.
    EXPECT_EQ(info.IndexOffset(), 0xFFFFFFFFu);
    EXPECT_EQ(info.IndexLength(), 0xFFFFFFFFu);
    EXPECT_EQ(info.MediaKind(), 0xFFFF);
    EXPECT_EQ(info.BlockHashes(), nullptr);
    EXPECT_EQ(info.BlockCrcs(), nullptr);
    EXPECT_EQ(info.Body(), nullptr);
    EXPECT_TRUE(info.WholeFileHash().IsZero());
}

TEST(BifFile, WrittenFilesLoadWithEveryFieldInBothCheckModes)
{
    // 13288 bytes: three full blocks and a last one of 1000. With the index at 13000, the index
    // length must come out as 288.
    const std::vector<uint8_t> media = Media(3 * 4096 + 1000);
    for (bool crc : {false, true}) {
        BifWriteOptions o = Options(crc);
        o.mediaTime = 1234567890;
        o.maxBitRate = 800000;
        o.avgBitRate = 500000;
        o.indexOffset = 13000;
        o.duration = 321;
        // With detection off, the kind given below is stored although the generated bytes carry no
        // RealMedia mark.
        o.detectMediaKind = false;
        o.mediaKind = kMediaKindRealMedia;
        o.title = "A title";
        // 128 characters is the longest author the writer takes; 129 is refused in
        // RefusesTextsThatWouldNotLoad.
        o.author = std::string(128, 'w');
        o.rights = "(c) nobody";
        o.headerText = "header line";
        std::vector<uint8_t> file;
        std::string id;
        ASSERT_TRUE(BuildBifFile(media.data(), uint32_t(media.size()), o, file, id));

        CFilePieceInfo info;
        ASSERT_TRUE(Load(info, file)) << "crc " << crc;
        EXPECT_TRUE(info.IsLoaded());
        EXPECT_EQ(info.Path(), "R\\id\\bif.bif");
        EXPECT_EQ(info.HeaderText(), "header line");
        EXPECT_EQ(info.MediaFileSize(), media.size());
        EXPECT_EQ(info.MediaFileTime(), 1234567890u);
        EXPECT_EQ(info.MaxBitRate(), 800000u);
        EXPECT_EQ(info.AvgBitRate(), 500000u);
        EXPECT_EQ(info.IndexOffset(), 13000u);
        EXPECT_EQ(info.IndexLength(), media.size() - 13000);
        EXPECT_EQ(info.Duration(), 321u);
        EXPECT_EQ(info.MediaKind(), kMediaKindRealMedia);
        EXPECT_EQ(info.Title(), "A title");
        EXPECT_EQ(info.Author(), std::string(128, 'w'));
        EXPECT_EQ(info.Rights(), "(c) nobody");
        EXPECT_EQ(info.BlockCount(), 4u);
        EXPECT_EQ(info.BlockSize(), 4096u);
        EXPECT_EQ(info.BlockLength(3), 1000u);
        // The 21 bytes are the zero byte that ends the header text and the 20-byte body hash.
        EXPECT_EQ(info.BodyLength() + info.HeaderText().size() + 21, file.size());
        EXPECT_EQ(info.HasCrcTag(), crc);

        std::string whole;
        ASSERT_TRUE(ComputeBufferHash(media.data(), uint32_t(media.size()), whole));
        EXPECT_EQ(info.WholeFileHash().ToBase32(), whole);
        // The content ID is the base32 text of the whole-file hash in lower case, while ToBase32
        // gives upper case.
        std::string lower = whole;
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(id, lower);

        const CCrc32 crc32;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint8_t *block = media.data() + i * 4096;
            std::string text;
            ASSERT_TRUE(ComputeBufferHash(block, info.BlockLength(i), text));
            CSha1Hash h;
            ASSERT_TRUE(info.GetBlockHash(i, h));
            EXPECT_EQ(h.ToBase32(), text);
            uint32_t value = 0;
            // Without the CRC tag there is no table and the call must return false, so value is
            // compared only in the CRC mode.
            EXPECT_EQ(info.GetBlockCrc(i, value), crc);
            if (crc) {
                EXPECT_EQ(value, crc32.Compute(block, info.BlockLength(i)));
            }
        }
        CSha1Hash h;
        // Blocks are numbered from 0, so 4 is the first index past the end.
        EXPECT_FALSE(info.GetBlockHash(4, h));
        EXPECT_EQ(info.BlockCrcs() != nullptr, crc);
    }
}

TEST(BifFile, BodyLengthFieldMustBeTheBodyLength)
{
    const Parts p = Split(Build(Media(10000), Options(true)));
    const uint32_t L = uint32_t(p.body.size());
    CFilePieceInfo info;
    EXPECT_TRUE(Load(info, Reseal(p.header, p.body, L)));
    // The CRC and hash are made to match the wrong length, so only the comparison with the real
    // body length can refuse the file.
    EXPECT_FALSE(Load(info, Reseal(p.header, p.body, L + 1)));
    // The same object loaded a good file just before, so this also shows that the old values are
    // cleared.
    ExpectReset(info);
    EXPECT_FALSE(Load(info, Reseal(p.header, p.body, L - 1)));
}

TEST(BifFile, WrongBodyHashIsRefusedEvenWithTheRightBodyCrc)
{
    std::vector<uint8_t> file = Build(Media(10000), Options(false));
    const Parts p = Split(file);
    CFilePieceInfo info;
    ASSERT_TRUE(Load(info, file));
    // Skips the header text and its zero byte; the flip then hits the eighth byte of the stored
    // hash.
    const size_t hashAt = p.header.size() + 1;
    file[hashAt + 7] ^= 0x01;  // the body and its CRC are untouched
    EXPECT_FALSE(Load(info, file));
    ExpectReset(info);
}

TEST(BifFile, CheckingDecision)
{
    // hashComputed, hashMatches, stored CRC, expected CRC, computed CRC -> intact
    const struct {
        bool computed, matches;
        // An expected CRC of 0 means that none is demanded: stored 5 and computed 5 pass with
        // expected 0 or 5, but not with 6. A stored CRC of 0 does not vouch for a body even when
        // the computed one is 0 too.
        uint32_t stored, expected, actual;
        bool intact;
    } cases[] = {
        {true, true, 0, 0, 5, true},                                    // a matching hash decides alone
        {true, true, 9, 7, 5, true},    {true, false, 5, 0, 5, false},  // a wrong hash is not saved by a right CRC
        {false, false, 5, 0, 5, true},                                  // no hash: the CRC decides
        {false, false, 5, 5, 5, true},  {false, false, 5, 6, 5, false},
        {false, false, 5, 0, 6, false}, {false, false, 0, 0, 0, false},  // nothing vouches for the body
    };
    for (const auto &c : cases)
        EXPECT_EQ(BifBodyVerified(c.computed, c.matches, c.stored, c.expected, c.actual), c.intact)
            << c.computed << c.matches << " " << c.stored << " " << c.expected << " " << c.actual;
}

TEST(BifFile, BodyEndingInsideTheHashTableLoadsWithZeroHashesUnlessItDeclaresCrcs)
{
    const std::vector<uint8_t> media = Media(4 * 4096);
    for (bool crc : {false, true}) {
        const Parts p = Split(Build(media, Options(crc)));
        const size_t hashesAt = kBifFixedLength + 3 + 20;
        std::vector<uint8_t> body(p.body.begin(), p.body.begin() + hashesAt + 2 * 20 + 7);
        CFilePieceInfo full, cut;
        ASSERT_TRUE(Load(full, Reseal(p.header, p.body)));
        if (crc) {
            // The CRC table lies past the end: the file gives no CRC for any block.
            EXPECT_FALSE(Load(cut, Reseal(p.header, body)));
            ExpectReset(cut);
            continue;
        }
        ASSERT_TRUE(Load(cut, Reseal(p.header, body)));
        EXPECT_EQ(cut.BlockCount(), 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            CSha1Hash a, b;
            ASSERT_TRUE(cut.GetBlockHash(i, a));
            ASSERT_TRUE(full.GetBlockHash(i, b));
            if (i < 2)
                EXPECT_EQ(a, b);
            else
                EXPECT_TRUE(a.IsZero());
        }
        EXPECT_EQ(cut.BlockCrcs(), nullptr);
    }
}

TEST(BifFile, ACrcTableThatEndsEarlyIsABadFile)
{
    // A short table would give the missing blocks a CRC of 0, which the block
    // check reads as "check by hash": the file is refused instead, at its load.
    const std::vector<uint8_t> media = Media(4 * 4096);
    const Parts p = Split(Build(media, Options(true)));
    const struct {
        size_t cut;
        bool loads;
    } cases[] = {{0, true}, {1, false}, {4, false}, {6, false}, {16, false}};
    for (const auto &c : cases) {
        std::vector<uint8_t> body(p.body.begin(), p.body.end() - c.cut);
        CFilePieceInfo info;
        EXPECT_EQ(Load(info, Reseal(p.header, body)), c.loads) << "cut " << c.cut;
        if (!c.loads)
            ExpectReset(info);
    }
    // Bytes after a whole table are ignored.
    std::vector<uint8_t> longer = p.body;
    longer.push_back(0x77);
    CFilePieceInfo info;
    ASSERT_TRUE(Load(info, Reseal(p.header, longer)));
    EXPECT_EQ(info.BlockCrcs()[3], BifLoad32(p.body.data() + p.body.size() - 4));
}

TEST(BifFile, WithoutCrcTagTrailingBytesAreIgnored)
{
    const Parts p = Split(Build(Media(3 * 4096), Options(false)));
    std::vector<uint8_t> body = p.body;
    // 12 bytes are exactly the CRC table of three blocks, which lets the second half of the test
    // read the same bytes as CRCs.
    for (int i = 0; i < 12; ++i)
        body.push_back(uint8_t(0xA0 + i));
    CFilePieceInfo info;
    ASSERT_TRUE(Load(info, Reseal(p.header, body)));
    EXPECT_FALSE(info.HasCrcTag());
    EXPECT_EQ(info.BlockCrcs(), nullptr);
    // Left unset on purpose of the check below, which looks only at the return value.
    uint32_t value;
    EXPECT_FALSE(info.GetBlockCrc(0, value));
    // The same bytes behind a "CRC" tag are the CRC table.
    BifStore32(body.data() + kBifCheckTagAt, 0x00435243u);
    ASSERT_TRUE(Load(info, Reseal(p.header, body)));
    ASSERT_NE(info.BlockCrcs(), nullptr);
    // The bytes A0 A1 A2 A3 read as a little-endian number.
    EXPECT_EQ(info.BlockCrcs()[0], 0xA3A2A1A0u);
}

TEST(BifFile, BodyOf33000BytesIsHashedOverTwoRanges)
{
    // Block CRCs make 24 bytes per block: 92 + "abcde" and two empty texts (8)
    // + whole-file hash (20) + 24 * 1370 = 33000.
    const uint32_t blocks = 1370;
    // Blocks of 16 bytes give 1370 table entries from only 21920 media bytes.
    BifWriteOptions o = Options(true, 16);
    o.title = "abcde";
    const Parts p = Split(Build(Media(blocks * 16), o));
    ASSERT_EQ(p.body.size(), 33000u);
    std::vector<uint8_t> m = {0xE8, 0x80, 0x00, 0x00};  // 33000, little-endian
    // The hash takes the length, then body bytes from 56 in steps of 32768, 16384 at a time: 56 to
    // 16439, and 32824 to the end, here 176 bytes. The body bytes 16440 to 32823 are left out.
    m.insert(m.end(), p.body.begin() + 56, p.body.begin() + 16440);
    m.insert(m.end(), p.body.begin() + 32824, p.body.end());
    uint8_t d[20];
    CSha1::Hash(m.data(), m.size(), d);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 20), p.hash);

    // Body bytes between the two ranges are outside the hash; the CRC does not
    // count while the hash matches, so the file still loads.
    std::vector<uint8_t> file = Build(Media(blocks * 16), o);
    // Body byte 20000 lies in the gap between the ranges.
    file[p.header.size() + 21 + 20000] ^= 0xFF;
    CFilePieceInfo info;
    EXPECT_TRUE(Load(info, file));
    // Body byte 32900 lies in the second range, so the hash no longer matches and the load must
    // fail.
    file[p.header.size() + 21 + 32900] ^= 0xFF;
    EXPECT_FALSE(Load(info, file));
}

// A file of exactly total bytes: 2048 blocks of 16 bytes with CRCs make a body
// of 49267 bytes; the header text takes up the rest.
std::vector<uint8_t> FileOfSize(size_t total)
{
    // The body is 92 + 3 + 20 + 24 * 2048 = 49267 bytes, and 21 more go to the zero byte and the
    // body hash. total must be at least 49288, or the unsigned subtraction wraps around.
    BifWriteOptions o = Options(true, 16);
    o.headerText = std::string(total - 49267 - 21, 'h');
    return Build(Media(2048 * 16), o);
}

TEST(BifFile, FileSizeLimits)
{
    CFilePieceInfo info;
    // Needs a header text of 1911 characters, which stays under the 2048 limit, so only the file
    // size is at its edge.
    const std::vector<uint8_t> largest = FileOfSize(51199);
    ASSERT_EQ(largest.size(), 51199u);
    EXPECT_TRUE(Load(info, largest));
    EXPECT_EQ(info.BlockCount(), 2048u);
    // One more header character: 51200 bytes is refused (the writer refuses it too).
    std::vector<uint8_t> tooLarge = largest;
    // The body hash does not cover the header text, so hash and body still match and the size
    // alone is wrong.
    tooLarge.insert(tooLarge.begin(), 'h');
    EXPECT_FALSE(Load(info, tooLarge));
    std::vector<uint8_t> f;
    std::string id, error;
    BifWriteOptions o = Options(true, 16);
    o.headerText = std::string(51200 - 49267 - 21, 'h');
    const std::vector<uint8_t> media = Media(2048 * 16);
    EXPECT_FALSE(BuildBifFile(media.data(), uint32_t(media.size()), o, f, id, &error));

    // Fewer than 132 bytes, or fewer than 132 after the header text.
    const std::vector<uint8_t> small = Build(Media(10), Options(false));
    // Zero byte, body hash, fixed fields, three empty texts, whole-file hash and one block hash:
    // 156 bytes.
    ASSERT_EQ(small.size(), 1 + 20 + 92 + 3 + 20 + 20u);
    EXPECT_TRUE(Load(info, small));
    EXPECT_FALSE(info.LoadBifBytes(small.data(), 131, nullptr));
    BifWriteOptions withText = Options(false);
    withText.headerText = "0123456789";
    const std::vector<uint8_t> texted = Build(Media(10), withText);
    EXPECT_TRUE(Load(info, texted));
    // The text and its zero byte take 11 bytes. The 142 bytes passed are enough for the whole file
    // but leave only 131 after the header text.
    EXPECT_FALSE(info.LoadBifBytes(texted.data(), 11 + 131, nullptr));
    EXPECT_FALSE(info.LoadBifBytes(nullptr, 200, nullptr));
}

TEST(BifFile, HeaderTextOfMoreThan2048CharactersReadsAsEmpty)
{
    const std::vector<uint8_t> media = Media(5000);
    BifWriteOptions o = Options(false);
    // The longest header text that is still recognised.
    o.headerText = std::string(2048, 'x');
    std::vector<uint8_t> file = Build(media, o);
    CFilePieceInfo info;
    ASSERT_TRUE(Load(info, file));
    EXPECT_EQ(info.HeaderText(), std::string(2048, 'x'));
    // 2049 characters: not a header text, so the hash would start at byte 0.
    file.insert(file.begin(), 'x');
    EXPECT_FALSE(Load(info, file));
    o.headerText = std::string(2049, 'x');
    std::string id;
    // The writer keeps to the limit of the parser, so it does not produce a file that could not be
    // loaded.
    EXPECT_FALSE(BuildBifFile(media.data(), uint32_t(media.size()), o, file, id));
}

TEST(BifFile, HostileBodiesAreRefused)
{
    // 12293 bytes make four blocks, the last of 5 bytes, so block counts of 3 and 5 are each wrong
    // by one.
    const Parts p = Split(Build(Media(3 * 4096 + 5), Options(true)));
    const size_t wholeAt = kBifFixedLength + 3;
    const struct {
        const char *what;
        size_t at;
        uint32_t value;
        // Picks a 32-bit or a 16-bit store. The block count has only two bytes, and a wide store
        // there would also overwrite the block size that follows it.
        bool wide;
    } cases[] = {
        {"magic", kBifMagicAt, 0x49504646u, true},
        {"block count beyond the media", kBifBlockCountAt, 5, false},
        {"block count short of the media", kBifBlockCountAt, 3, false},
        {"block count 65535", kBifBlockCountAt, 0xFFFF, false},
        {"block size 0", kBifBlockSizeAt, 0, true},
        {"media size beyond the blocks", kBifMediaSizeAt, 5 * 4096, true},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> body = p.body;
        if (c.wide)
            BifStore32(body.data() + c.at, c.value);
        else
            BifStore16(body.data() + c.at, uint16_t(c.value));
        CFilePieceInfo info;
        // Resealing makes length, CRC and hash right again, so the refusal must come from the
        // changed field.
        EXPECT_FALSE(Load(info, Reseal(p.header, body))) << c.what;
        ExpectReset(info);
    }
    // Too short for the whole-file hash: texts run to the end of the body.
    std::vector<uint8_t> body(p.body.begin(), p.body.begin() + wholeAt + 19);
    CFilePieceInfo info;
    // The body has 114 bytes: more than the minimum of 112, but only 19 of them are left for the
    // 20-byte hash.
    EXPECT_FALSE(Load(info, Reseal(p.header, body)));
    // A title without its zero byte inside 256 characters reads as empty and
    // leaves the position, so the next texts and the hash are read from it.
    body.assign(p.body.begin(), p.body.begin() + kBifFixedLength);
    // 300 is more than the 256 characters searched for the title's end, and also enough for the
    // whole-file hash, four block hashes and four CRCs read from the same position.
    body.insert(body.end(), 300, 'T');
    ASSERT_TRUE(Load(info, Reseal(p.header, body)));
    EXPECT_EQ(info.Title(), "");
    EXPECT_EQ(info.Author(), "");
    EXPECT_EQ(info.Rights(), "");
    // Three texts failed without moving the position, so the hash is the first 20 bytes after the
    // fixed fields.
    EXPECT_EQ(info.WholeFileHash(), CSha1Hash(reinterpret_cast<const uint8_t *>(std::string(20, 'T').data())));
}

TEST(BifFile, EveryTruncationOrByteFlipOfAFileIsHandled)
{
    // Six blocks and an empty header text give 280 bytes, small enough to try each length and each
    // byte. The body is 259 bytes, so the hash covers it from 56 to the end without a gap.
    const std::vector<uint8_t> file = Build(Media(5 * 4096 + 3), Options(true));
    CFilePieceInfo info;
    for (size_t n = 0; n < file.size(); ++n) {
        std::vector<uint8_t> prefix(file.begin(), file.begin() + n);  // exact-size buffer for ASan
        // Even the prefix that lacks only the last byte must fail, because the length field no
        // longer fits.
        ASSERT_FALSE(info.LoadBifBytes(prefix.data(), uint32_t(n), nullptr)) << n;
    }
    // Only the body bytes that neither the hash nor the magic check covers may
    // change: media time, check tag, body CRC and reserved words (body 4..55).
    const size_t bodyAt = 1 + 20;
    std::vector<size_t> loaded;
    for (size_t at = 0; at < file.size(); ++at) {
        std::vector<uint8_t> bent = file;
        // XOR with a nonzero value changes the byte whatever it was.
        bent[at] ^= 0x5A;
        if (info.LoadBifBytes(bent.data(), uint32_t(bent.size()), nullptr))
            loaded.push_back(at);
    }
    std::vector<size_t> expected;
    // File offsets 25 to 76. A changed body CRC loads because the matching hash decides alone, and
    // a changed check tag only turns the CRC table into ignored trailing bytes.
    for (size_t at = bodyAt + 4; at < bodyAt + 56; ++at)
        expected.push_back(at);
    // Comparing whole lists catches a harmful change that was accepted as well as a harmless one
    // that was refused.
    EXPECT_EQ(loaded, expected);
}

TEST(BifFile, ParseBodyRefusesNullAndShortBodies)
{
    CFilePieceInfo info;
    // One byte short of the smallest body, 112, which is the 132 bytes required after the header
    // text less the 20 of the hash.
    const uint8_t body[111] = {0};
    EXPECT_FALSE(info.ParseBody(nullptr, CSha1Hash(), nullptr, 500, 0));
    EXPECT_FALSE(info.ParseBody("h", CSha1Hash(), body, sizeof body, 0));
    // The header text is taken over before the body is refused.
    EXPECT_EQ(info.HeaderText(), "h");
    ExpectReset(info);
}

TEST(BifWriter, RefusesTextsThatWouldNotLoad)
{
    const std::vector<uint8_t> media = Media(100);
    // Each case starts from the default options and changes one field, so that field alone can be
    // the cause of the refusal.
    const struct {
        const char *what;
        BifWriteOptions o;
    } cases[] = {
        {"title",
         [] {
             BifWriteOptions o;
             o.title = std::string(257, 't');
             return o;
         }()},
        {"author",
         [] {
             BifWriteOptions o;
             o.author = std::string(129, 'a');
             return o;
         }()},
        {"rights",
         [] {
             BifWriteOptions o;
             o.rights = std::string(129, 'r');
             return o;
         }()},
        {"zero in title",
         [] {
             BifWriteOptions o;
             // The explicit length keeps the zero byte inside the title; without it the string
             // would end after "a".
             o.title = std::string("a\0b", 3);
             return o;
         }()},
        {"index past end",
         [] {
             BifWriteOptions o;
             o.indexOffset = 101;
             return o;
         }()},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> file;
        std::string id, error;
        EXPECT_FALSE(BuildBifFile(media.data(), 100, c.o, file, id, &error)) << c.what;
        EXPECT_FALSE(error.empty());
    }
    // The largest values still accepted: 256 title characters, and an index offset equal to the
    // media size, which gives an index of length 0.
    BifWriteOptions edge;
    edge.title = std::string(256, 't');
    edge.indexOffset = 100;
    std::vector<uint8_t> file;
    std::string id;
    ASSERT_TRUE(BuildBifFile(media.data(), 100, edge, file, id));
    CFilePieceInfo info;
    ASSERT_TRUE(Load(info, file));
    EXPECT_EQ(info.Title().size(), 256u);
    EXPECT_EQ(info.IndexLength(), 0u);
}

TEST(BifWriter, MediaKindFromTheMediaHeader)
{
    std::vector<uint8_t> asf = Media(100);
    const uint8_t guid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    // Only the first 16 bytes are replaced; the generated bytes after them play no part in the
    // expected answer.
    std::copy(guid, guid + 16, asf.begin());
    std::vector<uint8_t> rm = Media(100);
    rm[0] = '.', rm[1] = 'R', rm[2] = 'M', rm[3] = 'F';
    EXPECT_EQ(DetectMediaKind(asf.data(), 100), kMediaKindAsf);
    EXPECT_EQ(DetectMediaKind(rm.data(), 100), kMediaKindRealMedia);
    // Three bytes cannot hold the four-byte mark, so the size passed in must limit the comparison
    // although the buffer is longer.
    EXPECT_EQ(DetectMediaKind(rm.data(), 3), kMediaKindNone);
    CFilePieceInfo info;
    // The default options leave detection on, so the kind found in the media bytes ends up in the
    // written file.
    ASSERT_TRUE(Load(info, Build(asf, BifWriteOptions())));
    EXPECT_EQ(info.MediaKind(), kMediaKindAsf);
}

}  // namespace
}  // namespace quillon

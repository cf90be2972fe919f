// Published test vectors for SHA-1 (FIPS 180), CRC-32 and base32 (RFC 4648),
// and the fast CRC paths against the byte-wise reference.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blockinfo/base32.h"
#include "blockinfo/crc32.h"
#include "blockinfo/sha1.h"
#include "blockinfo/sha1_hash.h"

namespace quillon {
namespace {

std::string Hex(const uint8_t *p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

std::string Sha1Hex(const std::string &message)
{
    uint8_t d[20];
    CSha1::Hash(message.data(), message.size(), d);
    return Hex(d, 20);
}

TEST(Sha1, Fips180Vectors)
{
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 bytes, the 0x80 byte and the 8-byte length come to 65, one more than a block holds,
    // so the padding spills into a second block.
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // 1,000,000 is 15625 * 64, so the data ends exactly on a block and the padding makes a block
    // of its own.
    EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PiecewiseUpdatesEqualOneShotAcrossBlockBoundaries)
{
    // 55, 56 and 64 are the padding boundaries; pieces of odd sizes cross blocks.
    const std::string million(1000000, 'a');
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
        CSha1 sha;
        // std::min cuts the last piece: with pieces of 3, 333333 updates cover 999999 bytes and
        // the last one gets a single byte.
        for (size_t at = 0; at < million.size(); at += piece)
            sha.Update(million.data() + at, std::min(piece, million.size() - at));
        uint8_t d[20];
        sha.Final(d);
        EXPECT_EQ(Hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f") << "piece " << piece;
    }
    // The one-shot digest is the reference here, so only the splitting is under test. 119 bytes
    // and their 9 bytes of padding fill two blocks exactly, while 120 need a third.
    for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u}) {
        const std::string m(n, 'q');
        CSha1 sha;
        sha.Update(m.data(), n / 2);
        sha.Update(m.data() + n / 2, n - n / 2);
        uint8_t a[20], b[20];
        sha.Final(a);
        CSha1::Hash(m.data(), n, b);
        EXPECT_EQ(Hex(a, 20), Hex(b, 20)) << n;
    }
}

TEST(Crc32, CheckValuesAndTable)
{
    const CCrc32 crc;
    EXPECT_EQ(crc.Compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc.Compute("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    EXPECT_EQ(crc.Compute("a", 1), 0xE8B7BE43u);
    // A null buffer gives 0 even with a length of 10, the same value as no data, where the
    // starting ones and the final inversion cancel out.
    EXPECT_EQ(crc.Compute(nullptr, 10), 0u);
    EXPECT_EQ(crc.Compute("abc", 0), 0u);
    // Entries of the reflected 0xEDB88320 table, built here the unreflected way.
    EXPECT_EQ(crc.TableEntry(0), 0u);
    EXPECT_EQ(crc.TableEntry(1), 0x77073096u);
    // 128 has just its top bit set: seven shifts bring it down to bit 0 and the eighth folds in
    // the polynomial, so the entry is the polynomial itself.
    EXPECT_EQ(crc.TableEntry(128), 0xEDB88320u);
    EXPECT_EQ(crc.TableEntry(255), 0x2D02EF8Du);
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto &b : v) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on each run. The
        // top byte is used because the low bits of such a generator repeat after a few steps.
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return v;
}

TEST(Crc32, FastPathsMatchBytewiseOnManyLengthsAndAlignments)
{
    const CCrc32 crc;
    const std::vector<uint8_t> data = Pattern(4096 + 64, 7);
    const bool clmul = crc32_detail::CpuHasClmul();
    for (uint32_t align = 0; align < 16; ++align) {
        // Lengths go up one by one so that different counts of leftover bytes follow the wide
        // steps. The furthest read ends at 15 + 1100 = 1115, inside the 4160 bytes of data.
        for (uint32_t len = 0; len <= 1100; ++len) {
            const uint8_t *p = data.data() + align;
            const uint32_t want = crc.ComputeBytewise(p, len);
            ASSERT_EQ(crc.Compute(p, len), want) << "align " << align << " len " << len;
            // The detail functions take and return the raw register, so the all-ones start and the
            // final inversion are done here to match the finished value of ComputeBytewise.
            ASSERT_EQ(crc32_detail::UpdateSliced(0xFFFFFFFFu, p, len) ^ 0xFFFFFFFFu, want);
            if (clmul) {
                ASSERT_EQ(crc32_detail::UpdateClmul(0xFFFFFFFFu, p, len) ^ 0xFFFFFFFFu, want);
            }
        }
    }
}

TEST(Crc32, FastPathsMatchBytewiseOnLargeBuffers)
{
    const CCrc32 crc;
    const std::vector<uint8_t> data = Pattern(2 * 1048576 + 100, 99);
    // Lengths just past a round size leave 1, 15, 63 or 17 bytes over. The furthest read ends at 8
    // + 2097167 = 2097175 of 2097252 bytes.
    for (uint32_t len : {2097152u, 2097152u + 1, 2097152u + 15, 1048576u + 63, 65536u + 17}) {
        for (uint32_t align : {0u, 1u, 3u, 8u}) {
            const uint8_t *p = data.data() + align;
            const uint32_t want = crc.ComputeBytewise(p, len);
            EXPECT_EQ(crc.Compute(p, len), want) << len << "/" << align;
            EXPECT_EQ(crc32_detail::UpdateSliced(0xFFFFFFFFu, p, len) ^ 0xFFFFFFFFu, want);
        }
    }
    // A running state carries over: CRC of a buffer in two parts.
    const uint8_t *p = data.data();
    uint32_t s = crc32_detail::UpdateClmul(0xFFFFFFFFu, p, 1000);
    s = crc32_detail::UpdateClmul(s, p + 1000, 300000);
    EXPECT_EQ(s ^ 0xFFFFFFFFu, crc.ComputeBytewise(p, 301000));
}

TEST(Base32, Rfc4648VectorsWithoutPadding)
{
    const struct {
        const char *plain;
        const char *text;
    } cases[] = {{"", ""},
                 {"f", "MY"},
                 {"fo", "MZXQ"},
                 {"foo", "MZXW6"},
                 {"foob", "MZXW6YQ"},
                 {"fooba", "MZXW6YTB"},
                 {"foobar", "MZXW6YTBOI"}};
    for (const auto &c : cases) {
        std::string out;
        // A character carries 5 bits and a short last group is filled with zeros: "f" is 01100110,
        // which splits into 01100 (M) and 11000 (Y).
        Base32Encode(reinterpret_cast<const uint8_t *>(c.plain), std::strlen(c.plain), out);
        EXPECT_EQ(out, c.text) << c.plain;
        char buf[32];
        Base32EncodeTo(reinterpret_cast<const uint8_t *>(c.plain), std::strlen(c.plain), buf);
        EXPECT_STREQ(buf, c.text);
        uint8_t back[8];
        Base32Decode(c.text, std::strlen(c.text), back, std::strlen(c.plain));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back), std::strlen(c.plain)), c.plain);
    }
}

TEST(Base32, DecoderSkipsForeignCharactersAndIgnoresCase)
{
    // RFC 4648 padded forms; '=' and the digits 0, 1, 8, 9 are skipped.
    const struct {
        const char *text;
        const char *plain;
    } cases[] = {
        {"MZXW6YQ=", "foob"}, {"mzxw6ytboi======", "foobar"}, {"MZ0X1W8 6Y9TB", "fooba"}, {"M Z-X\nW6", "foo"}};
    for (const auto &c : cases) {
        const size_t n = std::strlen(c.plain);
        uint8_t out[8];
        Base32Decode(c.text, std::strlen(c.text), out, n);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.plain) << c.text;
    }
    // Extra bits past the capacity are dropped, and the buffer is cleared first.
    uint8_t two[2] = {0xAA, 0xAA};
    // The result counts bits, not bytes: five characters carry 25, but two bytes take 16.
    EXPECT_EQ(Base32Decode("MZXW6", 5, two, 2), 16u);
    EXPECT_EQ(two[0], 'f');
    EXPECT_EQ(two[1], 'o');
    uint8_t cleared[3] = {0xFF, 0xFF, 0xFF};
    // Both characters count, giving 10 bits, though only 8 make a full byte. The last two, from Y
    // (11000), are zeros, so the second byte still reads 0.
    EXPECT_EQ(Base32Decode("MY", 2, cleared, 3), 10u);
    EXPECT_EQ(cleared[0], 'f');
    EXPECT_EQ(cleared[1], 0u);
    EXPECT_EQ(cleared[2], 0u);
}

TEST(Sha1Hash, TextFormAndValue)
{
    EXPECT_EQ(CSha1Hash().ToBase32(), std::string(32, 'A'));
    EXPECT_EQ(CSha1Hash(nullptr), CSha1Hash());
    // The casts choose between the text and the raw-byte constructor; both turn null into the zero
    // hash.
    EXPECT_EQ(CSha1Hash(static_cast<const char *>(nullptr)), CSha1Hash());
    EXPECT_EQ(CSha1Hash(static_cast<const uint8_t *>(nullptr)), CSha1Hash());

    // SHA-1("abc") as raw bytes, its base32 text, lower case and padded forms.
    uint8_t abc[20];
    CSha1::Hash("abc", 3, abc);
    const CSha1Hash h(abc);
    const std::string text = "VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5";
    // The digest starts with 0xA9 0x99, or 10101001 10011001; the leading groups 10101, 00110 and
    // 01100 give V, G and M.
    EXPECT_EQ(h.ToBase32(), text);
    EXPECT_EQ(CSha1Hash(text.c_str()), h);
    EXPECT_EQ(CSha1Hash("vgmt4nsha2awvor6evyxqugcnsonbwe5"), h);
    EXPECT_EQ(CSha1Hash("VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5===="), h);
    // Characters past the 32nd accepted one add nothing.
    EXPECT_EQ(CSha1Hash((text + "ZZZZ").c_str()), h);
    // A short text fills the leading bytes only.
    const CSha1Hash shortOne("76");  // 11111 11110 -> 0xFF, then 0b10 in the top bits
    EXPECT_EQ(shortOne.Bytes()[0], 0xFF);
    EXPECT_EQ(shortOne.Bytes()[1], 0x80);
    for (int i = 2; i < 20; ++i)
        EXPECT_EQ(shortOne.Bytes()[i], 0);
}

TEST(Sha1Hash, OrderIsUnsignedBytewiseFirstByteMostSignificant)
{
    uint8_t a[20] = {0}, b[20] = {0};
    a[0] = 0x7F;
    b[0] = 0x80;  // would be negative as a signed char
    EXPECT_TRUE(CSha1Hash(a) < CSha1Hash(b));
    EXPECT_FALSE(CSha1Hash(b) < CSha1Hash(a));
    uint8_t c[20] = {0}, d[20] = {0};
    // c has the larger first byte and d the larger last one. A compare that began at the last byte
    // would put c below d.
    c[0] = 1;
    d[19] = 0xFF;
    EXPECT_TRUE(CSha1Hash(d) < CSha1Hash(c));
    EXPECT_FALSE(CSha1Hash(c) < CSha1Hash(c));
    EXPECT_NE(CSha1Hash(c), CSha1Hash(d));
}

}  // namespace
}  // namespace quillon

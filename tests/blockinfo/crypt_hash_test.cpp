// The CryptoAPI path of the sampled hash against the built-in SHA-1.
#include <gtest/gtest.h>

#include <vector>

#include "blockinfo/crypt_hash.h"
#include "blockinfo/sample_source.h"
#include "blockinfo/sampled_hash.h"
#include "blockinfo/sha1.h"

namespace quillon {
namespace {

// Checks that hashing through a CryptoAPI provider gives the same results as the built-in SHA-1,
// first for plain digests and then for the text of the sampled hash. Both sides get the same
// generated bytes. The tests assert that a provider exists before comparing, because ComputeHash
// can fall back to the built-in code and equal results would then prove nothing.
std::vector<uint8_t> Media(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto &b : v) {
        x = x * 69069u + 1u;
        b = uint8_t(x >> 23);
    }
    return v;
}

TEST(CryptHash, ProviderIsAvailableAndAgreesWithBuiltinSha1)
{
    CCryptHash crypt;
    // Without a provider the comparisons below would compare the built-in SHA-1
    // with itself.
    ASSERT_TRUE(crypt.HasProvider());
    const std::vector<uint8_t> data = Media(100000);
    // 55 bytes is the longest message that fits one 64-byte SHA-1 block with its padding (55 + 1 +
    // 8), while 64 needs a second block. 0 hashes the empty message.
    for (uint32_t n : {0u, 1u, 55u, 64u, 1000u, 65536u, 100000u}) {
        uint8_t a[20] = {0}, b[20] = {0};
        ASSERT_TRUE(crypt.ComputeHash(CALG_SHA1, data.data(), n, a)) << n;
        CSha1::Hash(data.data(), n, b);
        EXPECT_EQ(0, memcmp(a, b, 20)) << n;
    }
    // Piecewise through one hash object.
    ASSERT_TRUE(crypt.Begin(CALG_SHA1));
    // 333 is 5 * 64 + 13, so the split falls inside a SHA-1 block and the partial block must carry
    // over to the next call.
    ASSERT_TRUE(crypt.Update(data.data(), 333));
    ASSERT_TRUE(crypt.Update(data.data() + 333, 99667));
    uint8_t a[20], b[20];
    ASSERT_TRUE(crypt.Finish(a));
    CSha1::Hash(data.data(), 100000, b);
    EXPECT_EQ(0, memcmp(a, b, 20));
    // A digest with no output buffer still counts as produced.
    EXPECT_TRUE(crypt.ComputeHash(CALG_SHA1, data.data(), 10, nullptr));
}

TEST(CryptHash, UnknownAlgorithmFallsBackToBuiltinSha1)
{
    CCryptHash crypt;
    const uint8_t abc[3] = {'a', 'b', 'c'};
    uint8_t a[20], b[20];
    // Begin reports the unknown algorithm, whereas ComputeHash hides it by using the built-in
    // code.
    EXPECT_FALSE(crypt.Begin(0x7FFF));
    ASSERT_TRUE(crypt.ComputeHash(0x7FFF, abc, 3, a));
    CSha1::Hash(abc, 3, b);
    EXPECT_EQ(0, memcmp(a, b, 20));
    EXPECT_FALSE(crypt.ComputeHash(0x7FFF, nullptr, 3, a));
    // The fallback needs an output buffer, unlike the provider path, which accepts null.
    EXPECT_FALSE(crypt.ComputeHash(0x7FFF, abc, 3, nullptr));
}

TEST(CryptHash, SampledHashTextIsTheSameOnBothPaths)
{
    // ComputeBufferHash goes through the process-wide provider.
    ASSERT_NE(SharedCryptProvider(), HCRYPTPROV(0));
    const std::vector<uint8_t> media = Media(9 * 1048576 + 3);
    for (uint32_t size : {1u, 100u, 32768u, 32769u, 65536u, 65537u, 131073u, 262145u, 524288u, 524289u, 2097152u,
                          2097153u, 4194304u, 4194305u, 9u * 1048576 + 3}) {
        std::string crypt, builtin;
        ASSERT_TRUE(ComputeBufferHash(media.data(), size, crypt)) << size;
        ASSERT_TRUE(ComputeBufferHashBuiltin(media.data(), size, builtin)) << size;
        EXPECT_EQ(crypt.size(), 32u);
        EXPECT_EQ(crypt, builtin) << size;
    }
    // The regions hold 40000 bytes but the hash is told 50000, so both paths must treat the
    // missing 10000 alike. Separate sources keep one run from affecting the other.
    CRegionSampleSource a(media.data(), 40000), b(media.data(), 40000);
    std::string crypt, builtin;
    ASSERT_TRUE(ComputeSampledHash(50000, a, crypt));
    ASSERT_TRUE(ComputeSampledHashBuiltin(50000, b, builtin));
    EXPECT_EQ(crypt, builtin);
}

}  // namespace
}  // namespace quillon

// The sample schedule and the sampled content hash, checked against sample lists
// written out from the rules and digests assembled by hand.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "blockinfo/base32.h"
#include "blockinfo/sample_schedule.h"
#include "blockinfo/sample_source.h"
#include "blockinfo/sampled_hash.h"
#include "blockinfo/sha1.h"

namespace quillon {
namespace {

using Samples = std::vector<std::pair<uint32_t, uint32_t>>;

Samples Schedule(uint32_t size)
{
    Samples out;
    uint32_t previous = kNoPreviousSample, offset = 0, length = 0;
    while (NextSample(size, previous, offset, length)) {
        out.emplace_back(offset, length);
        previous = offset;
        if (out.size() > 100000)
            break;  // a schedule that never ends
    }
    return out;
}

Samples Every(uint32_t first, uint32_t step, uint32_t count, uint32_t length)
{
    Samples out;
    for (uint32_t i = 0; i < count; ++i)
        out.emplace_back(first + i * step, length);
    return out;
}

TEST(SampleSchedule, SmallContentsAreHashedWholeOrInTwoPieces)
{
    EXPECT_EQ(Schedule(1), (Samples{{0, 1}}));
    EXPECT_EQ(Schedule(32768), (Samples{{0, 32768}}));
    EXPECT_EQ(Schedule(32769), (Samples{{0, 16384}, {32768, 1}}));
    EXPECT_EQ(Schedule(65536), (Samples{{0, 16384}, {32768, 16384}}));
}

TEST(SampleSchedule, StridedRangesUpTo512KiB)
{
    EXPECT_EQ(Schedule(65537), (Samples{{0, 8192}, {32768, 8192}, {65536, 1}}));
    EXPECT_EQ(Schedule(131072), Every(0, 32768, 4, 8192));
    Samples s = Every(0, 32768, 4, 4096);
    s.emplace_back(131072, 1);
    EXPECT_EQ(Schedule(131073), s);
    s = Every(0, 32768, 8, 2048);
    s.emplace_back(262144, 1);
    EXPECT_EQ(Schedule(262145), s);
    EXPECT_EQ(Schedule(524288), Every(0, 32768, 16, 2048));
}

TEST(SampleSchedule, LastHalfKilobyteOfEvery16KiBUpTo4MiB)
{
    // A 2 MiB block: 128 samples, the last 512 bytes of every 16 KiB.
    EXPECT_EQ(Schedule(2097152), Every(15872, 16384, 128, 512));
    // 524289 bytes: 32 regular samples, then the final 512 bytes.
    Samples s = Every(15872, 16384, 32, 512);
    s.emplace_back(524289 - 512, 512);
    EXPECT_EQ(Schedule(524289), s);
    EXPECT_EQ(Schedule(4194304), Every(15872, 16384, 256, 512));
}

TEST(SampleSchedule, SixteenthStepsAbove4MiB)
{
    Samples s = Every(0, 262144, 16, 2048);
    s.emplace_back(4194304, 1);
    EXPECT_EQ(Schedule(4194305), s);
    // Near the top of the range the step must not wrap around and restart.
    const Samples top = Schedule(0xFFFFFFFFu);
    ASSERT_EQ(top.size(), 17u);
    EXPECT_EQ(top.back(), std::make_pair(uint32_t(0xFFFFFFF0u), uint32_t(15)));
}

TEST(SampleSchedule, SamplesStayInsideTheContentAndTotalAtMostAbout128KiB)
{
    for (uint32_t size : {2u, 100u, 40000u, 70000u, 200000u, 300000u, 600000u, 1000001u, 3999999u, 4194304u, 10000000u,
                          200u * 1048576u, 0xFFFFFFFFu}) {
        uint64_t total = 0;
        for (const auto &smp : Schedule(size)) {
            ASSERT_LT(smp.first, size);
            ASSERT_LE(uint64_t(smp.first) + smp.second, size);
            ASSERT_LE(smp.second, 32768u);
            total += smp.second;
        }
        EXPECT_LE(total, 131072u) << size;
    }
}

// Independent digest: SHA-1 of LE32(size) and the listed ranges of data.
std::string HandDigest(const std::vector<uint8_t> &data, uint32_t size, const Samples &ranges)
{
    std::vector<uint8_t> m = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    for (const auto &r : ranges)
        m.insert(m.end(), data.begin() + r.first, data.begin() + r.first + r.second);
    uint8_t d[20];
    CSha1::Hash(m.data(), m.size(), d);
    std::string text;
    Base32Encode(d, 20, text);
    return text;
}

std::vector<uint8_t> Media(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 7919) ^ (i >> 9));
    return v;
}

TEST(SampledHash, BufferHashIsSha1OfSizeAndSamples)
{
    const std::vector<uint8_t> media = Media(2097152 + 10);
    const struct {
        uint32_t size;
        Samples ranges;
    } cases[] = {
        {5, {{0, 5}}},
        {32769, {{0, 16384}, {32768, 1}}},
        {65537, {{0, 8192}, {32768, 8192}, {65536, 1}}},
        {2097152, Every(15872, 16384, 128, 512)},
    };
    for (const auto &c : cases) {
        std::string text;
        ASSERT_TRUE(ComputeBufferHash(media.data(), c.size, text));
        EXPECT_EQ(text.size(), 32u);
        EXPECT_EQ(text, HandDigest(media, c.size, c.ranges)) << c.size;
        std::string builtin;
        ASSERT_TRUE(ComputeBufferHashBuiltin(media.data(), c.size, builtin));
        EXPECT_EQ(builtin, text);
    }
}

TEST(SampledHash, SizePrefixCountsAndBytesOutsideSamplesDoNot)
{
    std::vector<uint8_t> media = Media(2097152 + 512);
    std::string a, b, c;
    // 2 MiB and 2 MiB + 1 read the same first 127 samples; the size differs.
    ASSERT_TRUE(ComputeBufferHash(media.data(), 2097152, a));
    ASSERT_TRUE(ComputeBufferHash(media.data(), 2097153, b));
    EXPECT_NE(a, b);
    // A byte outside every sample does not change the hash; one inside does.
    media[100] ^= 0xFF;
    ASSERT_TRUE(ComputeBufferHash(media.data(), 2097152, c));
    EXPECT_EQ(c, a);
    media[15872] ^= 0xFF;
    ASSERT_TRUE(ComputeBufferHash(media.data(), 2097152, c));
    EXPECT_NE(c, a);
}

TEST(SampledHash, EmptyOrNullContentHasNoHash)
{
    std::string text = "unchanged";
    const uint8_t byte = 1;
    EXPECT_FALSE(ComputeBufferHash(nullptr, 10, text));
    EXPECT_FALSE(ComputeBufferHash(&byte, 0, text));
    CBufferSampleSource source(&byte);
    EXPECT_FALSE(ComputeSampledHash(0, source, text));
    EXPECT_EQ(text, "unchanged");
}

TEST(SampledHash, RegionSourceCutsSamplesAtItsEnd)
{
    // Content size 40000 over a region of 33000 bytes: the second sample
    // (32768, 7232) is cut to 232 bytes.
    const std::vector<uint8_t> data = Media(40000);
    CRegionSampleSource region(data.data(), 33000);
    std::string text;
    ASSERT_TRUE(ComputeSampledHash(40000, region, text));
    EXPECT_EQ(text, HandDigest(data, 40000, {{0, 16384}, {32768, 232}}));
    // A sample starting at or past the region's end adds nothing.
    CRegionSampleSource shortRegion(data.data(), 32768);
    ASSERT_TRUE(ComputeSampledHash(40000, shortRegion, text));
    EXPECT_EQ(text, HandDigest(data, 40000, {{0, 16384}}));
    uint32_t length = 10;
    EXPECT_EQ(shortRegion.Read(32768, length), nullptr);
    EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace quillon

/*
 * Hashes a content by its size and selected samples. ComputeSampledDigest drives the loop:
 * NextSample picks a range, the source supplies its bytes and the sink hashes them; the wrappers
 * choose the sink and encode the digest as text.
 */
#include "blockinfo/sampled_hash.h"

#include "blockinfo/base32.h"
#include "blockinfo/sample_schedule.h"

namespace quillon {

bool CBuiltinSha1Sink::Update(const void *data, uint32_t length)
{
    if (length != 0)
        m_sha1.Update(data, length);
    return true;
}

bool CBuiltinSha1Sink::Finish(uint8_t digest[20])
{
    m_sha1.Final(digest);
    return true;
}

bool ComputeSampledDigest(uint32_t size, CSampleSource &source, CDigestSink &sink, uint8_t digest[20])
{
    if (size == 0)
        return false;
    // Written byte by byte so the order does not depend on the machine: size 0x12345 gives 45 23
    // 01 00.
    const uint8_t prefix[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    if (!sink.Update(prefix, 4))
        return false;
    uint32_t offset = 0, length = 0;
    uint32_t previous = kNoPreviousSample;
    while (NextSample(size, previous, offset, length)) {
        uint32_t got = length;
        const uint8_t *p = source.Read(offset, got);
        if (got > length)
            got = length;  // a source may only lower the length
        // An unreadable sample adds nothing to the hash but is no failure; the schedule goes on.
        const bool ok = (got == 0 || p == nullptr) ? true : sink.Update(p, got);
        // Comes before the failure return so that each Read has its Release.
        source.Release(p, offset, got);
        if (!ok)
            return false;
        previous = offset;
    }
    return sink.Finish(digest);
}

bool ComputeSampledHashBuiltin(uint32_t size, CSampleSource &source, std::string &out)
{
    CBuiltinSha1Sink sink;
    uint8_t digest[20];
    if (!ComputeSampledDigest(size, source, sink, digest))
        return false;
    Base32Encode(digest, sizeof digest, out);
    return true;
}

bool ComputeBufferHashBuiltin(const void *data, uint32_t size, std::string &out)
{
    if (data == nullptr || size == 0)
        return false;
    CBufferSampleSource source(data);
    return ComputeSampledHashBuiltin(size, source, out);
}

}  // namespace quillon

// The Windows build's sampled hash: the samples go piece by piece into a
// CryptoAPI SHA-1 object of the process-wide provider; where none can be
// created, into the built-in SHA-1.
#include "blockinfo/crypt_hash.h"
#include "blockinfo/sampled_hash.h"

#include <cstring>

#include "blockinfo/base32.h"

namespace quillon {

namespace {

// Gathers small samples (a 2 MiB block has 128 of 512 bytes) into 16 KiB runs
// before each CryptHashData: the digest is the same, the calls are fewer.
class CCryptSink : public CDigestSink {
public:
    explicit CCryptSink(CCryptHash &hash) : m_hash(hash), m_used(0) { }
    bool Update(const void *data, uint32_t length) override
    {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        if (length >= sizeof m_buffer)
            return Flush() && m_hash.Update(p, length);
        if (length > sizeof m_buffer - m_used && !Flush())
            return false;
        memcpy(m_buffer + m_used, p, length);
        m_used += length;
        return true;
    }
    bool Finish(uint8_t digest[20]) override { return Flush() && m_hash.Finish(digest); }

private:
    bool Flush()
    {
        const uint32_t n = m_used;
        m_used = 0;
        return n == 0 || m_hash.Update(m_buffer, n);
    }

    CCryptHash &m_hash;
    uint32_t m_used;
    uint8_t m_buffer[16384];
};

}  // namespace

bool ComputeSampledHash(uint32_t size, CSampleSource &source, std::string &out)
{
    if (size == 0)
        return false;
    CCryptHash hash(SharedCryptProvider());
    if (!hash.Begin(CALG_SHA1))
        return ComputeSampledHashBuiltin(size, source, out);
    CCryptSink sink(hash);
    uint8_t digest[20];
    if (!ComputeSampledDigest(size, source, sink, digest))
        return false;
    Base32Encode(digest, sizeof digest, out);
    return true;
}

bool ComputeBufferHash(const void *data, uint32_t size, std::string &out)
{
    if (data == nullptr || size == 0)
        return false;
    CBufferSampleSource source(data);
    return ComputeSampledHash(size, source, out);
}

}  // namespace quillon

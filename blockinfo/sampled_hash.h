#pragma once
// The sampled content hash: SHA-1 over the content size (4 bytes, little-endian)
// followed by the samples that NextSample selects, as 32 upper-case base32
// characters. It names contents, checks blocks and checks block-info bodies.
#include <cstdint>
#include <string>

#include "blockinfo/sample_source.h"
#include "blockinfo/sha1.h"

namespace quillon {

// Receives the hashed bytes in order and produces a 20-byte digest.
class CDigestSink {
public:
    // false ends the hash with failure.
    virtual bool Update(const void *data, uint32_t length) = 0;
    virtual bool Finish(uint8_t digest[20]) = 0;

protected:
    ~CDigestSink() = default;
};

// The built-in SHA-1 as a sink; never fails.
class CBuiltinSha1Sink : public CDigestSink {
public:
    bool Update(const void *data, uint32_t length) override;
    bool Finish(uint8_t digest[20]) override;

private:
    CSha1 m_sha1;
};

// Feeds the size prefix and every sample of source to sink and finishes it.
// Fails for size 0 or when the sink fails. Each sample is released after use.
bool ComputeSampledDigest(uint32_t size, CSampleSource &source, CDigestSink &sink, uint8_t digest[20]);

// With the system's SHA-1 where there is one (CryptoAPI in the Windows build),
// else the built-in one; both give the same text. false for size 0 or when the
// system provider fails while hashing.
bool ComputeSampledHash(uint32_t size, CSampleSource &source, std::string &out);
// ComputeSampledHash over a buffer of size bytes; false for null data or size 0.
bool ComputeBufferHash(const void *data, uint32_t size, std::string &out);

// The same texts, always with the built-in SHA-1.
bool ComputeSampledHashBuiltin(uint32_t size, CSampleSource &source, std::string &out);
bool ComputeBufferHashBuiltin(const void *data, uint32_t size, std::string &out);

}  // namespace quillon

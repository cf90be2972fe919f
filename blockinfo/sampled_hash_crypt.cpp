// The Windows build's sampled hash: the samples go piece by piece into a
// CryptoAPI SHA-1 object of the process-wide provider; where none can be
// created, into the built-in SHA-1.
#include "blockinfo/crypt_hash.h"
#include "blockinfo/sampled_hash.h"

#include "blockinfo/base32.h"

namespace quillon {

namespace {

class CCryptSink : public CDigestSink {
public:
  explicit CCryptSink(CCryptHash &hash) : m_Hash(hash) {}
  bool Update(const void *data, uint32_t length) override { return m_Hash.Update(data, length); }
  bool Finish(uint8_t digest[20]) override { return m_Hash.Finish(digest); }

private:
  CCryptHash &m_Hash;
};

}  // namespace

bool ComputeSampledHash(uint32_t size, CSampleSource &source, std::string &out) {
  if (size == 0) return false;
  CCryptHash hash(SharedCryptProvider());
  if (!hash.Begin(CALG_SHA1)) return ComputeSampledHashBuiltin(size, source, out);
  CCryptSink sink(hash);
  uint8_t digest[20];
  if (!ComputeSampledDigest(size, source, sink, digest)) return false;
  Base32Encode(digest, sizeof digest, out);
  return true;
}

bool ComputeBufferHash(const void *data, uint32_t size, std::string &out) {
  if (data == nullptr || size == 0) return false;
  CBufferSampleSource source(data);
  return ComputeSampledHash(size, source, out);
}

}  // namespace quillon

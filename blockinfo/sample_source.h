#pragma once
// Where the sampled content hash reads its samples from.
#include <cstdint>

namespace quillon {

class CSampleSource {
public:
    // Returns a pointer to length readable bytes at offset. May lower length (never
    // raise it); a length of 0 means nothing is readable there (the pointer may then
    // be null).
    virtual const uint8_t *Read(uint32_t offset, uint32_t &length) = 0;
    // Gives back what Read handed out.
    virtual void Release(const uint8_t *pointer, uint32_t offset, uint32_t length) = 0;

protected:
    ~CSampleSource() = default;
};

// A buffer that covers every sample asked for: Read returns base + offset with the
// length unchanged. REQUIRES: the buffer is at least as long as the content size
// given to the hash.
class CBufferSampleSource : public CSampleSource {
public:
    explicit CBufferSampleSource(const void *base) : m_base(static_cast<const uint8_t *>(base)) { }
    const uint8_t *Read(uint32_t offset, uint32_t &length) override;
    void Release(const uint8_t *, uint32_t, uint32_t) override { }

private:
    const uint8_t *m_base;
};

// A region of regionLength bytes: a sample reaching past its end is cut there, and
// a sample starting at or past its end has length 0 (null pointer).
class CRegionSampleSource : public CSampleSource {
public:
    CRegionSampleSource(const void *base, uint32_t regionLength)
        : m_base(static_cast<const uint8_t *>(base)), m_length(regionLength)
    {
    }
    const uint8_t *Read(uint32_t offset, uint32_t &length) override;
    void Release(const uint8_t *, uint32_t, uint32_t) override { }

private:
    const uint8_t *m_base;
    uint32_t m_length;
};

}  // namespace quillon

/*
 * Hands out pointers straight into the caller's memory, which must therefore outlive their use.
 */
#include "blockinfo/sample_source.h"

namespace quillon {

const uint8_t *CBufferSampleSource::Read(uint32_t offset, uint32_t &length)
{
    if (m_base == nullptr) {
        length = 0;
        return nullptr;
    }
    return m_base + offset;
}

const uint8_t *CRegionSampleSource::Read(uint32_t offset, uint32_t &length)
{
    if (m_base == nullptr || offset >= m_length) {
        length = 0;
        return nullptr;
    }
    // Comparing with the remainder avoids offset + length, which could wrap.
    if (length > m_length - offset)
        length = m_length - offset;
    return m_base + offset;
}

}  // namespace quillon

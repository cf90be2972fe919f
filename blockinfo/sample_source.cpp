#include "blockinfo/sample_source.h"

namespace quillon {

const uint8_t *CBufferSampleSource::Read(uint32_t offset, uint32_t &length)
{
    if (m_Base == nullptr) {
        length = 0;
        return nullptr;
    }
    return m_Base + offset;
}

const uint8_t *CRegionSampleSource::Read(uint32_t offset, uint32_t &length)
{
    if (m_Base == nullptr || offset >= m_Length) {
        length = 0;
        return nullptr;
    }
    if (length > m_Length - offset)
        length = m_Length - offset;
    return m_Base + offset;
}

}  // namespace quillon

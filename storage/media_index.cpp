/*
 * Holds a write-once heap copy of the index, which Set publishes and Read serves in clamped
 * ranges.
 */
#include "storage/media_index.h"

#include <cstring>
#include <new>

namespace quillon {

CMediaIndex::~CMediaIndex()
{
    delete[] m_data.load(std::memory_order_relaxed);
}

bool CMediaIndex::Set(uint32_t size, const uint8_t *source)
{
    if (Has() || size == 0 || !source)
        return false;
    uint8_t *copy = new (std::nothrow) uint8_t[size];
    if (!copy)
        return false;
    std::memcpy(copy, source, size);
    // The size and bytes precede the release store, so a reader that sees the pointer sees both.
    m_size = size;
    m_data.store(copy, std::memory_order_release);
    return true;
}

bool CMediaIndex::Read(uint32_t offset, uint8_t *destination, uint32_t length, uint32_t *count) const
{
    if (count)
        *count = 0;
    const uint8_t *data = m_data.load(std::memory_order_acquire);
    if (!data || !destination)
        return false;
    if (offset >= m_size)
        return true;
    // Comparing with the remainder avoids overflow in offset + length: size 100, offset 90 and
    // length 20 copy 10 bytes.
    const uint32_t n = length <= m_size - offset ? length : m_size - offset;
    std::memcpy(destination, data + offset, n);
    if (count)
        *count = n;
    return true;
}

}  // namespace quillon

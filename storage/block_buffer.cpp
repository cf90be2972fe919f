/*
 * Assembles a block in one heap buffer, with a bitmap recording which pieces have arrived.
 * SavePieces has FitsBlock check the write, fills only the gaps and raises the completion flag
 * once the bitmap is full; CopyOut consults the same bitmap before it hands bytes back.
 */
#include "storage/block_buffer.h"

#include <cstring>
#include <new>

namespace quillon {

static_assert(kPiecesPerBlock == 128, "a block has 128 pieces");
static_assert(kPiecesPerBlock <= CBlockBitmap::kMaxBits, "piece bitmap fits");
// Positions are unsigned 32-bit: a content has at most 2048 blocks, one bit
// each in a block bitmap.
static_assert(static_cast<uint64_t>(CBlockBitmap::kMaxBits) * kBlockBytes == 0x100000000ull,
              "2048 blocks cover the 32-bit positions");

std::shared_ptr<CBlockBuffer> CBlockBuffer::Create(uint32_t size)
{
    if (size == 0 || size > kBlockBytes)
        return nullptr;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]());
    if (!data)
        return nullptr;
    // Allocating the object or the shared pointer's control block can throw; the data is released
    // either way.
    try {
        return std::shared_ptr<CBlockBuffer>(new CBlockBuffer(std::move(data), size));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

CBlockBuffer::CBlockBuffer(std::unique_ptr<uint8_t[]> data, uint32_t size)
    : m_data(std::move(data)), m_size(size), m_pieceCount(PieceCountOf(size)), m_complete(false)
{
    m_pieces.SetBitCount(m_pieceCount);
    m_pieces.Fill(0);
}

bool CBlockBuffer::FitsBlock(uint32_t size, uint32_t offset, uint32_t length)
{
    if (size == 0 || size > kBlockBytes)
        return false;
    // Subtracting after the first test avoids offset + length, which could wrap around 32 bits.
    if (offset > size || length > size - offset)
        return false;
    if (offset % kPieceBytes != 0)
        return false;
    const uint32_t end = offset + length;
    return end % kPieceBytes == 0 || end == size;
}

bool CBlockBuffer::SavePieces(uint32_t offset, const uint8_t *source, uint32_t length, StoredPieces *stored)
{
    if (stored)
        stored->count = 0;
    if (!FitsBlock(m_size, offset, length) || (length != 0 && !source))
        return false;
    const uint32_t end = offset + length;
    for (uint32_t p = offset / kPieceBytes; p * kPieceBytes < end; ++p) {
        if (m_pieces.Test(p))
            continue;
        const uint32_t from = p * kPieceBytes;
        // Only a short last piece takes the first branch: in a 40000-byte block, piece 2 starts at
        // 32768 and copies 7232 bytes.
        const uint32_t to = end - from < kPieceBytes ? end : from + kPieceBytes;
        std::memcpy(m_data.get() + from, source + (from - offset), to - from);
        m_pieces.Set(p, 1);
        if (stored)
            stored->piece[stored->count++] = p;
    }
    // The release store pairs with the acquire load in IsComplete: a thread that sees true also
    // sees the bytes copied above.
    if (m_pieces.IsFull())
        m_complete.store(true, std::memory_order_release);
    return true;
}

bool CBlockBuffer::CopyOut(uint32_t offset, uint8_t *destination, uint32_t length, uint32_t *count) const
{
    if (offset >= m_size || !destination)
        return false;
    if (length > m_size - offset)
        length = m_size - offset;
    const uint32_t first = offset / kPieceBytes;
    // For offset 0 and length 16384 this is 1, so piece 1 must be present too unless the block has
    // just one piece.
    uint32_t last = (offset + length) / kPieceBytes;
    if (last > m_pieceCount - 1)
        last = m_pieceCount - 1;
    for (uint32_t p = first; p <= last; ++p) {
        if (!m_pieces.Test(p)) {
            if (count)
                *count = 0;
            return false;
        }
    }
    std::memcpy(destination, m_data.get() + offset, length);
    if (count)
        *count = length;
    return true;
}

}  // namespace quillon

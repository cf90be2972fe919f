#pragma once
// One block of a content being assembled from the pieces the download engine
// writes, and the block geometry it follows.
//
// A block holds at most 2 MiB and is cut into 16 KiB pieces; the last piece of
// a short block (the last block of a media file) may be shorter. A write must
// start on a piece boundary and cover whole pieces, except that it may end at
// the end of the block; anything else is refused, so a piece is only ever
// recorded as present when every one of its bytes was written.
//
// Thread safety: the owner (the block manager) serialises SavePieces, CopyOut
// and Pieces under its lock. Once IsComplete() is true the bytes never change
// again (every later write of its pieces is ignored), so a holder of a shared
// reference may read Data() without any lock from then on.
#include <atomic>
#include <cstdint>
#include <memory>

#include "storage/block_bitmap.h"
#include "storage/block_geometry.h"

namespace quillon {

// Number of pieces of a block of size bytes.
constexpr uint32_t PieceCountOf(uint32_t size)
{
    return size / kPieceBytes + (size % kPieceBytes != 0);
}

class CBlockBuffer {
public:
    // Pieces newly stored by one SavePieces call, in order.
    struct StoredPieces {
        uint32_t count = 0;
        uint32_t piece[kPiecesPerBlock];
    };

    // A zero-filled block of size bytes (1 .. 2 MiB) with no piece present;
    // null for any other size or when memory is short.
    static std::shared_ptr<CBlockBuffer> Create(uint32_t size);

    // True when a write of length bytes at offset fits a block of size bytes
    // under the rules above. A write of 0 bytes fits at any piece boundary.
    static bool FitsBlock(uint32_t size, uint32_t offset, uint32_t length);

    // Copies the pieces of the write that are not yet present and records them
    // (in *stored when given); pieces already present keep their first bytes.
    // False, with nothing stored, when the write does not fit this block or
    // source is null while length is not 0.
    bool SavePieces(uint32_t offset, const uint8_t *source, uint32_t length, StoredPieces *stored);

    // Copies length bytes at offset, cut at the end of the block, when every
    // piece from offset / 16 KiB to (offset + length) / 16 KiB is present; the
    // second bound is the piece after the range, limited to the last piece.
    // Offset at or beyond the size, or a null destination: false and count is
    // not written. A missing piece: count 0 and false. count may be null.
    bool CopyOut(uint32_t offset, uint8_t *destination, uint32_t length, uint32_t *count) const;

    const uint8_t *Data() const { return m_data.get(); }
    uint32_t Size() const { return m_size; }
    uint32_t PieceCount() const { return m_pieceCount; }
    const CBlockBitmap &Pieces() const { return m_pieces; }
    bool IsComplete() const { return m_complete.load(std::memory_order_acquire); }

    CBlockBuffer(const CBlockBuffer &) = delete;
    CBlockBuffer &operator=(const CBlockBuffer &) = delete;

private:
    CBlockBuffer(std::unique_ptr<uint8_t[]> data, uint32_t size);

    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_size;
    uint32_t m_pieceCount;
    CBlockBitmap m_pieces;
    std::atomic<bool> m_complete;
};

}  // namespace quillon

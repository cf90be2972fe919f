#pragma once
// The in-memory copy of a media file's index (the range of the file that
// players read first and out of order), kept by a content's block manager.
//
// Thread safety: Set and Read are serialised by the owner's lock. Has may be
// called without it: the buffer is published once, fully written, and lives
// as long as the object.
#include <atomic>
#include <cstdint>

namespace quillon {

class CMediaIndex {
public:
    CMediaIndex() = default;
    ~CMediaIndex();
    CMediaIndex(const CMediaIndex &) = delete;
    CMediaIndex &operator=(const CMediaIndex &) = delete;

    // Keeps a copy of size bytes of source when no copy exists yet. False, and
    // no change, when one exists, size is 0, source is null or memory is short.
    bool Set(uint32_t size, const uint8_t *source);
    bool Has() const { return m_data.load(std::memory_order_acquire) != nullptr; }
    uint32_t Size() const { return m_size; }

    // count = the bytes copied from offset (relative to the index start): all
    // length of them when they lie inside the copy, the rest of the copy when
    // only offset does, 0 when offset is beyond it. False (count 0) only when
    // there is no copy or the destination is null. count may be null.
    bool Read(uint32_t offset, uint8_t *destination, uint32_t length, uint32_t *count) const;

private:
    std::atomic<uint8_t *> m_data{nullptr};
    uint32_t m_size = 0;
};

// True when position lies in the index range [offset, offset + length) of a
// block-info file. The end is computed in 32 bits, and a range with a zero
// offset or length holds no position: block-info files without an index store
// 0xFFFFFFFF for both, which then also holds none.
constexpr bool PositionInIndexRange(uint32_t indexOffset, uint32_t indexLength, uint32_t position)
{
    return indexOffset != 0 && indexLength != 0 && indexOffset <= position &&
           position < static_cast<uint32_t>(indexOffset + indexLength);
}

}  // namespace quillon

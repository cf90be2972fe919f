#pragma once
// A sparse page file image built from fuzz input: the bytes a store would have
// written (header, slot headers, index records), zeros elsewhere, then damaged
// field by field as the rest of the input says.
//
// Input: slot count, spare bytes, flags, record count, write counter, the two
// read ranges, then per record a hash id and its (block, slot) pairs; after that
// mutations of 7 bytes each (kind, where, value) until the input ends.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "storage/page_file_layout.h"

namespace quillon {
namespace fuzz {

class PageFileImage {
public:
    // Copies length bytes at offset; false when they reach past the file's end.
    bool Read(uint64_t offset, uint32_t length, uint8_t *out) const;
    uint64_t ActualSize() const { return m_actualSize; }
    // True when the builder's last slot write at offset was for (hash, block).
    bool SlotWrittenFor(uint32_t offset, const Hash20 &hash, uint32_t block) const;
    // True when a mutation touched the slot header bytes at offset.
    bool SlotHeaderDamaged(uint32_t offset) const;

private:
    friend class ImageBuilder;
    struct Extent {
        uint64_t at = 0;
        std::vector<uint8_t> bytes;
    };
    Extent &Put(uint64_t at, size_t length);  // a new zeroed extent, on top of the others

    uint64_t m_actualSize = 0;
    std::vector<Extent> m_extents;            // later extents cover earlier ones
    std::map<uint32_t, size_t> m_slotExtent;  // slot offset -> extent
    std::map<uint32_t, std::pair<Hash20, uint32_t>> m_slotWriter;
    std::map<uint32_t, bool> m_slotDamaged;
};

class ImageBuilder {
public:
    ImageBuilder(const uint8_t *data, size_t size) : m_p(data), m_end(data + size) { }

    // A consistent page file from the input's parameters.
    void Build(PageFileImage &image);
    // Applies the input's mutations; with the flag for it, the header CRC is made
    // to match again afterwards.
    void Mutate(PageFileImage &image);

    // {offset, length} of the two reads made for every stored block; length 0
    // reads the whole block.
    const uint32_t *WholeRange() const { return m_whole; }
    const uint32_t *PartRange() const { return m_part; }

    // True when the header is as the store wrote it and describes the file as it
    // is: no mutation touched it, its CRC matches, its version is 1, the file is
    // as long as it says.
    bool HeaderAsStored() const;
    // True when record k of the index is as the store wrote it.
    bool RecordIntact(uint32_t k) const { return k < m_recordDamaged.size() && !m_recordDamaged[k]; }
    uint32_t RecordCount() const { return m_recordCount; }
    // Size of the media file whose hash is hash, as its first record's blocks
    // were written for; a size of 16 blocks for a hash the builder never wrote.
    uint32_t MediaSize(const Hash20 &hash) const;
    // The media size record k's slots were written for.
    uint32_t RecordMediaSize(uint32_t k) const { return k < m_mediaSize.size() ? m_mediaSize[k] : 0; }

private:
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    bool More() const { return m_p < m_end; }
    uint32_t Interesting(uint32_t pick) const;
    static Hash20 HashOf(uint8_t id);

    const uint8_t *m_p;
    const uint8_t *m_end;
    uint8_t m_flags = 0;
    uint32_t m_fileSize = 0;
    uint32_t m_slotCount = 0;
    uint32_t m_recordCount = 0;
    uint64_t m_headerExtent = 0;
    size_t m_indexExtent = SIZE_MAX;  // extent of the index records
    uint32_t m_whole[2] = {0, 0};
    uint32_t m_part[2] = {0, 1};
    std::vector<std::vector<uint32_t>> m_blocks;  // per record, its blocks
    std::vector<Hash20> m_hashes;                 // per record, its hash as written
    std::vector<uint32_t> m_mediaSize;            // per record
    std::vector<bool> m_recordDamaged;            // per record: a mutation touched its bytes
    bool m_headerTouched = false;
};

}  // namespace fuzz
}  // namespace quillon

#pragma once
// Reading and writing the index area of a page file from and to memory. Records
// come from a file that every process of the machine writes, so each one is
// checked before it is kept; one that fails is skipped and is therefore not
// written back by the next store.
#include <cstdint>
#include <vector>

#include "storage/page_file_layout.h"

namespace quillon {

// True when r may be kept: magic "IDIX" and, for every block in its block set,
// a slot offset that is the start of one of the header's slots. On success the
// stored-block count is recomputed from the block set and the slot offsets of
// blocks not in the set are cleared, so nothing unchecked survives.
bool SanitizeIndexRecord(const PageFileHeader &h, FileIndexRecord &r);

// Block b (below 2048) at slotOffset in r: in its block set, with its slot
// offset, and the stored-block count recomputed.
void SetIndexedBlock(FileIndexRecord &r, uint32_t b, uint32_t slotOffset);
// Block b (below 2048) out of r: out of its block set, slot offset 0, and the
// stored-block count recomputed.
void ClearIndexedBlock(FileIndexRecord &r, uint32_t b);

struct IndexLoadResult {
    uint32_t loaded = 0;
    uint32_t skipped = 0;     // bad magic, bad slot offsets
    uint32_t duplicates = 0;  // a record whose hash an earlier record has
};

// Decodes header.recordCount records from area (the bytes from the index start
// to the end of the file, areaLength of them) into out, in order, keeping only
// records that pass SanitizeIndexRecord and whose hash is not taken yet. Nothing
// is read when the header fails HeaderLayoutValid or areaLength does not equal
// the bytes the header says are in use. With positions, the position in the
// area (0, 1, ...) of every record kept is appended to it.
IndexLoadResult DecodeIndexArea(const PageFileHeader &h, const uint8_t *area, size_t areaLength,
                                std::vector<FileIndexRecord> &out, std::vector<uint32_t> *positions = nullptr);

// Writes records in order, record k at k * 9500, as long as it fits in length.
void EncodeIndexArea(const std::vector<FileIndexRecord> &records, uint8_t *area, size_t length);

// True when a slot header read at a record's slot offset really holds block
// `block` of the media file `fileHash`: magic ".PBF", 0 at offset 16, header
// length 1616, nominal block size 2 MiB, and the same hash and block number.
bool SlotHeaderHolds(const SlotHeader &s, const Hash20 &fileHash, uint32_t block);

}  // namespace quillon

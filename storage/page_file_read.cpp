/*
 * Decides what may be used of a page file whose bytes arrive through a CPageFileReader. A header
 * is accepted first, then the index it describes is read into records, and a record's slot is
 * checked again each time a block is looked up. That last check reads the slot header anew,
 * because the slot may have changed since the index was loaded.
 */
#include "storage/page_file_read.h"

#include <memory>
#include <new>

#include "storage/block_geometry.h"
#include "storage/page_file_check.h"
#include "storage/page_file_geometry.h"

namespace quillon {

bool PageFileHeaderUsable(const PageFileHeader &h, uint64_t actualFileSize)
{
    // Encoding the decoded header gives back all 1836 bytes, reserved ones included, so the CRC
    // can be checked without the original buffer.
    uint8_t raw[kPageFileHeaderSize];
    EncodePageFileHeader(h, raw);
    if (!PageFileHeaderValid(raw))
        return false;
    return actualFileSize == kUnknownFileSize || actualFileSize == h.fileSize;
}

IndexArea IndexAreaOf(const PageFileHeader &h)
{
    IndexArea area;
    area.length = HeaderLayoutValid(h) ? IndexBytesInUse(h) : 0;
    area.start = area.length ? h.indexStart : h.fileSize;
    return area;
}

bool ReadIndexRecords(const PageFileHeader &h, CPageFileReader &file, std::vector<FileIndexRecord> &records,
                      std::vector<uint32_t> &recordOffsets, IndexLoadResult *counts)
{
    records.clear();
    recordOffsets.clear();
    const IndexArea area = IndexAreaOf(h);
    if (area.length == 0)
        return true;
    // HeaderLayoutValid has limited the length to 441 * 9500 bytes; a failed allocation is
    // reported like a failed read.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[area.length]);
    if (!bytes || !file.ReadBytes(area.start, bytes.get(), area.length))
        return false;
    std::vector<uint32_t> positions;
    const IndexLoadResult result = DecodeIndexArea(h, bytes.get(), area.length, records, &positions);
    // k is the place in the area, not in records. With three records and the second skipped, the
    // offsets are start and start + 19000.
    for (uint32_t k : positions)
        recordOffsets.push_back(area.start + k * kIndexRecordSize);
    if (counts)
        *counts = result;
    return true;
}

bool SlotAtHolds(CPageFileReader &file, uint32_t offset, const Hash20 &fileHash, uint32_t b)
{
    uint8_t raw[kSlotHeaderSize];
    SlotHeader slot;
    return file.ReadBytes(offset, raw, kSlotHeaderSize) && DecodeSlotHeader(raw, kSlotHeaderSize, slot) &&
           SlotHeaderHolds(slot, fileHash, b);
}

bool FindServingSlot(const PageFileHeader &h, const FileIndexRecord &record, uint32_t b, uint32_t offset,
                     uint32_t length, const CStoredContent &content, CPageFileReader &file, StoredBlockPlace &place)
{
    // Test is false for b beyond the set, so it must come before slotOffsets is indexed.
    if (length == 0 || !record.blockSet.Test(b) || record.slotOffsets[b] == 0)
        return false;
    const uint32_t at = record.slotOffsets[b];
    // The offset is checked first, so a bad one never causes a read.
    if (!IsSlotStart(h, at) || !SlotAtHolds(file, at, record.fileHash, b))
        return false;
    const uint32_t stored = BlockLengthOf(content.MediaFileSize(), b);
    // Comparing with stored - offset avoids a sum that could wrap. With 1000 bytes stored and
    // offset 900, length 100 passes and 101 fails.
    if (offset >= stored || length > stored - offset)
        return false;
    place.slotOffset = at;
    place.blockLength = stored;
    return true;
}

}  // namespace quillon

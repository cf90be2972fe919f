/*
 * Computes page file sizes and slot counts, and tests headers and offsets against that arithmetic.
 * HeaderLayoutValid builds on SlotCountForFileSize, and the other checks take its header fields as
 * they are.
 */
#include "storage/page_file_geometry.h"

namespace quillon {

uint32_t PageFileSizeForFreeBytes(uint64_t f)
{
    if (f > 2147483648ull)
        return 1073741824u;
    if (f > 1073741824ull)
        return uint32_t(f / 2);
    // 500 MiB free gives about 100 MiB; at exactly 200 MiB the fixed 20 MiB below applies.
    if (f > 209715200ull)
        return uint32_t(double(f) * 0.2);
    if (f > 20971520ull)
        return 20971520u;
    return 0;
}

uint32_t SlotCountForFileSize(uint32_t fileSize)
{
    if (fileSize < kIndexAreaSize)
        return 0;
    // Rounds down: a 20 MiB file has 16777216 / 2098768 = 7 slots.
    return (fileSize - kIndexAreaSize) / kSlotSize;
}

bool HeaderLayoutValid(const PageFileHeader &h)
{
    if (h.magic != kPageFileMagic || h.headerLength != kPageFileHeaderSize || h.slotSize != kSlotSize)
        return false;
    if (h.version < 1)
        return false;
    const uint32_t slots = SlotCountForFileSize(h.fileSize);
    if (slots == 0 || h.slotCount != slots)
        return false;
    if (h.recordCount > kMaxIndexRecords)
        return false;
    if (h.recordCount == 0)
        return h.indexStart == 0 || h.indexStart == h.fileSize;
    // Cannot wrap: 441 * 9500 = 4189500 is under 4 MiB, and a file with a slot is larger than
    // that.
    return h.indexStart == h.fileSize - h.recordCount * kIndexRecordSize;
}

bool IsSlotStart(const PageFileHeader &h, uint32_t offset)
{
    if (offset < kFirstSlotOffset)
        return false;
    // The test above keeps this unsigned subtraction from wrapping.
    const uint32_t rel = offset - kFirstSlotOffset;
    if (rel % kSlotSize != 0 || rel / kSlotSize >= h.slotCount)
        return false;
    // The slot must lie inside the file, whatever the slot count claims.
    return uint64_t(offset) + kSlotSize <= h.fileSize;
}

uint32_t IndexBytesInUse(const PageFileHeader &h)
{
    if (h.recordCount == 0 || h.indexStart == 0 || h.indexStart >= h.fileSize)
        return 0;
    return h.fileSize - h.indexStart;
}

}  // namespace quillon

#include "storage/page_file_index.h"

#include "storage/page_file_geometry.h"

namespace quillon {

bool SanitizeIndexRecord(const PageFileHeader &h, FileIndexRecord &r)
{
    if (r.magic != kIndexRecordMagic)
        return false;
    for (uint32_t i = 0; i < kMaxBlocks; ++i) {
        // One bad offset rejects the whole record, and r may by then have some offsets cleared, so
        // a failed r must be dropped.
        if (!r.blockSet.Test(i))
            r.slotOffsets[i] = 0;
        else if (!IsSlotStart(h, r.slotOffsets[i]))
            return false;
    }
    r.storedBlocks = r.blockSet.Count();
    return true;
}

void SetIndexedBlock(FileIndexRecord &r, uint32_t b, uint32_t slotOffset)
{
    if (b >= kMaxBlocks)
        return;
    r.blockSet.Set(b);
    r.slotOffsets[b] = slotOffset;
    r.storedBlocks = r.blockSet.Count();
}

void ClearIndexedBlock(FileIndexRecord &r, uint32_t b)
{
    if (b >= kMaxBlocks)
        return;
    r.blockSet.Clear(b);
    r.slotOffsets[b] = 0;
    r.storedBlocks = r.blockSet.Count();
}

IndexLoadResult DecodeIndexArea(const PageFileHeader &h, const uint8_t *area, size_t areaLength,
                                std::vector<FileIndexRecord> &out, std::vector<uint32_t> *positions)
{
    IndexLoadResult result;
    if (!area || !HeaderLayoutValid(h) || h.recordCount == 0)
        return result;
    if (areaLength != IndexBytesInUse(h) || areaLength != size_t(h.recordCount) * kIndexRecordSize)
        return result;
    for (uint32_t k = 0; k < h.recordCount; ++k) {
        FileIndexRecord r;
        if (!DecodeIndexRecord(area + size_t(k) * kIndexRecordSize, kIndexRecordSize, r) ||
            !SanitizeIndexRecord(h, r)) {
            ++result.skipped;
            continue;
        }
        bool taken = false;
        // Records that were in out before the call count too. A skipped record does not claim its
        // hash, so a later sound one can.
        for (const FileIndexRecord &kept : out)
            taken = taken || kept.fileHash == r.fileHash;
        if (taken) {
            ++result.duplicates;
            continue;
        }
        out.push_back(r);
        // Positions count skipped records: if the middle one of three fails, 0 and 2 are appended.
        if (positions)
            positions->push_back(k);
        ++result.loaded;
    }
    return result;
}

void EncodeIndexArea(const std::vector<FileIndexRecord> &records, uint8_t *area, size_t length)
{
    // A length of 19000 takes two records; bytes after the last one written stay as they were.
    for (size_t k = 0; k < records.size() && (k + 1) * kIndexRecordSize <= length; ++k)
        EncodeIndexRecord(records[k], area + k * kIndexRecordSize);
}

bool SlotHeaderHolds(const SlotHeader &s, const Hash20 &fileHash, uint32_t block)
{
    return s.magic == kSlotMagic && s.zero16 == 0 && s.headerLength == kSlotHeaderSize &&
           s.nominalBlockSize == kBlockDataSize && s.fileHash == fileHash && s.blockNumber == block &&
           block < kMaxBlocks;
}

}  // namespace quillon

// Header check, index loading and slot header checks over a page file image.
//
// Input: one mode byte, 1836 header bytes, 1616 slot header bytes (the header
// found at every slot), then the index area. Mode bit 0 makes the header's fields
// agree with each other, bit 1 makes records name slot starts (bit 2 allows up
// to 441 records instead of 15), so that the
// fuzzer reaches the record and slot checks often. Whatever the bytes, every
// record kept must name only slots inside the file, and a kept index must load
// back unchanged.
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/page_file_check.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"

using namespace quillon;

static void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> in(data, data + size);
    const size_t fixed = 1 + kPageFileHeaderSize + kSlotHeaderSize;
    if (in.size() < fixed)
        in.resize(fixed, 0);
    const uint8_t mode = in[0];
    const uint8_t *headerBytes = &in[1];
    const uint8_t *slotBytes = &in[1 + kPageFileHeaderSize];
    const uint8_t *rest = &in[fixed];
    const size_t restSize = in.size() - fixed;

    PageFileHeaderValid(headerBytes);
    PageFileHeader h;
    Require(DecodePageFileHeader(headerBytes, kPageFileHeaderSize, h));

    std::vector<uint8_t> area(rest, rest + restSize);
    if (mode & 1) {
        h.magic = kPageFileMagic;
        h.headerLength = kPageFileHeaderSize;
        h.slotSize = kSlotSize;
        h.version = 1;
        h.fileSize = kIndexAreaSize + (1 + h.fileSize % 600) * kSlotSize + h.writeCounter % kSlotSize;
        h.slotCount = SlotCountForFileSize(h.fileSize);
        // Mostly a few records (fast); mode bit 2 reaches the full index.
        h.recordCount %= (mode & 4) ? kMaxIndexRecords + 1 : 16;
        h.indexStart = h.recordCount ? h.fileSize - h.recordCount * kIndexRecordSize : 0;
        area.resize(size_t(h.recordCount) * kIndexRecordSize, 0);
        if ((mode & 2) && h.slotCount) {
            for (size_t k = 0; k < h.recordCount; ++k) {
                uint8_t *r = &area[k * kIndexRecordSize];
                std::memcpy(r, "IDIX", 4);
                for (uint32_t i = 0; i < kMaxBlocks; ++i) {
                    uint8_t *o = r + 284 + 4 * i;
                    uint32_t v;
                    std::memcpy(&v, o, 4);
                    if (v % 7 != 0)  // leave some offsets as the fuzzer wrote them
                        v = SlotOffset(v % h.slotCount);
                    std::memcpy(o, &v, 4);
                }
            }
        }
    }

    std::vector<FileIndexRecord> records;
    const IndexLoadResult result = DecodeIndexArea(h, area.data(), area.size(), records);
    Require(result.loaded == records.size());
    Require(records.size() <= kMaxIndexRecords);
    if (!records.empty())
        Require(HeaderLayoutValid(h));

    SlotHeader slot;
    Require(DecodeSlotHeader(slotBytes, kSlotHeaderSize, slot));
    for (const FileIndexRecord &r : records) {
        Require(r.storedBlocks == r.blockSet.Count());
        for (uint32_t i = 0; i < kMaxBlocks; ++i) {
            if (!r.blockSet.Test(i)) {
                Require(r.slotOffsets[i] == 0);
                continue;
            }
            const uint32_t at = r.slotOffsets[i];
            Require(IsSlotStart(h, at));
            Require(uint64_t(at) + kSlotSize <= h.fileSize);
            // Slots end at most 1836 bytes into the index area, before any record.
            Require(uint64_t(at) + kSlotSize <= uint64_t(h.fileSize) - kIndexAreaSize + kFirstSlotOffset);
            Require(uint64_t(at) + kSlotSize <= h.indexStart);
            if (SlotHeaderHolds(slot, r.fileHash, i))
                Require(slot.blockNumber == i && slot.fileHash == r.fileHash);
        }
    }

    // What a store writes back loads back as it is.
    if (!records.empty()) {
        PageFileHeader again = h;
        again.recordCount = uint32_t(records.size());
        again.indexStart = again.fileSize - again.recordCount * kIndexRecordSize;
        std::vector<uint8_t> written(size_t(again.recordCount) * kIndexRecordSize);
        EncodeIndexArea(records, written.data(), written.size());
        std::vector<FileIndexRecord> reread;
        const IndexLoadResult second = DecodeIndexArea(again, written.data(), written.size(), reread);
        Require(second.loaded == records.size() && second.skipped == 0 && second.duplicates == 0);
        for (size_t k = 0; k < records.size(); ++k)
            Require(reread[k].fileHash == records[k].fileHash && reread[k].blockSet.words == records[k].blockSet.words &&
                    reread[k].slotOffsets == records[k].slotOffsets);
    }
    return 0;
}

// A page file image as a new process loads it and reads from it, through the
// library's own decisions (page_file_read.h), the ones CPageFileSave::Load,
// LoadIndex and CPageFileSet::ReadStoredBlock make.
//
// The input is structured (page_file_image.h): its first bytes are the
// parameters of a small, valid page file (slots, records, which block of which
// media file sits in which slot), the rest a list of field mutations. So most
// inputs get past the CRC and the layout checks and reach the record and slot
// checks, and the mutations say which bytes on "disk" are no longer what the
// store wrote.
//
// Whatever the bytes: nothing is read outside the file, every record kept names
// only slots inside the file and below the index, a kept index loads back as it
// is, and a block is served only from a slot whose header was written for that
// very block (or whose header bytes were damaged: the header is all a reader
// has). And what the store wrote and nobody damaged is used: its header, its
// records and the blocks its slots still hold.
#include <cstdint>
#include <cstring>
#include <vector>

#include "page_file_image.h"
#include "storage/block_check.h"
#include "storage/block_geometry.h"
#include "storage/page_file_check.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"
#include "storage/page_file_read.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The image as the library reads it. A read that reaches past the file's end
// is a fault of the decision that asked for it.
class ImageReader : public CPageFileReader {
public:
    explicit ImageReader(const PageFileImage &image) : m_image(image) { }
    bool ReadBytes(uint32_t offset, uint8_t *destination, uint32_t length) override
    {
        Require(length > 0 && uint64_t(offset) + length <= m_image.ActualSize());
        return m_image.Read(offset, length, destination);
    }

private:
    const PageFileImage &m_image;
};

// The reader's view of one media file: what its block-info file says.
class ImageContent : public CStoredContent {
public:
    ImageContent(const Hash20 &h, uint32_t size) : m_hash(h), m_size(size) { }
    Hash20 FileHash() const override { return m_hash; }
    std::string HeaderText() const override { return std::string(); }
    uint32_t BlockCount() const override { return (m_size + kBlockDataSize - 1) / kBlockDataSize; }
    uint32_t MediaFileSize() const override { return m_size; }
    uint32_t BlockSize() const override { return kBlockDataSize; }
    uint32_t ReaderKind() const override { return 2; }
    bool DeclaredBlockCrc(uint32_t, uint32_t &) const override { return false; }
    bool ExpectedBlockHashText(uint32_t, std::string &) const override { return false; }

private:
    Hash20 m_hash;
    uint32_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    PageFileImage image;
    ImageBuilder builder(data, size);
    builder.Build(image);
    builder.Mutate(image);
    ImageReader reader(image);

    // Load: the header as read from the file, and the size the system reports.
    uint8_t raw[kPageFileHeaderSize];
    Require(image.Read(0, kPageFileHeaderSize, raw));
    PageFileHeader h;
    Require(DecodePageFileHeader(raw, kPageFileHeaderSize, h));
    // The decision looks at the decoded header encoded again: the same bytes.
    uint8_t again[kPageFileHeaderSize];
    EncodePageFileHeader(h, again);
    Require(std::memcmp(raw, again, kPageFileHeaderSize) == 0);
    const bool usable = PageFileHeaderUsable(h, image.ActualSize());
    if (usable)
        Require(HeaderLayoutValid(h) && h.crc == PageFileHeaderCrc(raw) && h.fileSize == image.ActualSize());
    if (builder.HeaderAsStored())
        Require(usable);
    if (!usable)
        return 0;  // the product replaces the file; nothing of it is served

    // LoadIndex.
    std::vector<FileIndexRecord> records;
    std::vector<uint32_t> offsets;
    IndexLoadResult counts;
    Require(ReadIndexRecords(h, reader, records, offsets, &counts));
    const IndexArea area = IndexAreaOf(h);
    Require(records.size() == offsets.size() && records.size() <= kMaxIndexRecords);
    Require(counts.loaded == records.size());
    if (area.length) {
        Require(uint64_t(area.start) + area.length == h.fileSize && area.start == h.indexStart);
        Require(counts.loaded + counts.skipped + counts.duplicates == h.recordCount);
    } else {
        Require(records.empty() && area.start == h.fileSize);
    }

    for (size_t k = 0; k < records.size(); ++k) {
        const FileIndexRecord &r = records[k];
        Require(offsets[k] >= area.start && (offsets[k] - area.start) % kIndexRecordSize == 0 &&
                offsets[k] + uint64_t(kIndexRecordSize) <= h.fileSize);
        Require(k == 0 || offsets[k] > offsets[k - 1]);
        Require(r.storedBlocks == r.blockSet.Count());
        for (size_t j = 0; j < k; ++j)
            Require(records[j].fileHash != r.fileHash);
    }

    // Every intact record is kept, unless a record before it has its hash.
    if (builder.HeaderAsStored()) {
        Require(area.length == builder.RecordCount() * kIndexRecordSize);
        size_t next = 0;
        for (uint32_t p = 0; p < builder.RecordCount(); ++p) {
            const uint32_t at = area.start + p * kIndexRecordSize;
            while (next < offsets.size() && offsets[next] < at)
                ++next;
            if (!builder.RecordIntact(p))
                continue;
            if (next < offsets.size() && offsets[next] == at)
                continue;
            uint8_t hash[20];
            Require(image.Read(at + 4, 20, hash));
            bool taken = false;
            for (size_t j = 0; j < next; ++j)
                taken = taken || std::memcmp(records[j].fileHash.data(), hash, 20) == 0;
            Require(taken);
        }
    }

    for (size_t k = 0; k < records.size(); ++k) {
        const FileIndexRecord &r = records[k];
        const uint32_t position = (offsets[k] - area.start) / kIndexRecordSize;
        const uint32_t mediaSize = builder.MediaSize(r.fileHash);
        const ImageContent content(r.fileHash, mediaSize);
        // The record and the slot headers are as written for this content.
        const bool intact = builder.HeaderAsStored() && builder.RecordIntact(position) &&
                            builder.RecordMediaSize(position) == mediaSize;
        for (uint32_t i = 0; i < kMaxBlocks; ++i) {
            if (!r.blockSet.Test(i)) {
                Require(r.slotOffsets[i] == 0);
                continue;
            }
            const uint32_t at = r.slotOffsets[i];
            Require(IsSlotStart(h, at));
            // Slots end at most 1836 bytes into the index area, before any record.
            Require(uint64_t(at) + kSlotSize <= uint64_t(h.fileSize) - kIndexAreaSize + kFirstSlotOffset);
            Require(uint64_t(at) + kSlotSize <= h.indexStart);

            // A read of the whole block and one of a few bytes inside it.
            const uint32_t stored = BlockLengthOf(content.MediaFileSize(), i);
            const uint32_t whole[2] = {0, stored ? stored : 1};
            for (const uint32_t *range : {whole, builder.PartRange()}) {
                StoredBlockPlace place;
                const bool served = FindServingSlot(h, r, i, range[0], range[1], content, reader, place);
                const bool written = image.SlotWrittenFor(at, r.fileHash, i);
                const bool damaged = image.SlotHeaderDamaged(at);
                if (range == whole && intact && written && !damaged && stored)
                    Require(served);
                if (!served)
                    continue;
                Require(place.slotOffset == at && place.blockLength == stored);
                Require(written || damaged);
                // The bytes it copies lie inside the slot and the file.
                Require(range[1] > 0 && uint64_t(range[0]) + range[1] <= place.blockLength &&
                        place.blockLength <= kBlockDataSize);
                Require(uint64_t(at) + kSlotSize <= h.fileSize && h.fileSize == image.ActualSize());
            }
        }
    }

    // What a store writes back loads back as it is (checked for small indexes:
    // a full one costs a hundred times more and tells nothing new).
    if (!records.empty() && records.size() <= 16) {
        PageFileHeader next = h;
        next.recordCount = uint32_t(records.size());
        next.indexStart = next.fileSize - next.recordCount * kIndexRecordSize;
        std::vector<uint8_t> written(size_t(next.recordCount) * kIndexRecordSize);
        EncodeIndexArea(records, written.data(), written.size());
        std::vector<FileIndexRecord> reread;
        const IndexLoadResult second = DecodeIndexArea(next, written.data(), written.size(), reread);
        Require(second.loaded == records.size() && second.skipped == 0 && second.duplicates == 0);
        for (size_t k = 0; k < records.size(); ++k)
            Require(reread[k].fileHash == records[k].fileHash &&
                    reread[k].blockSet.words == records[k].blockSet.words &&
                    reread[k].slotOffsets == records[k].slotOffsets);
    }
    return 0;
}

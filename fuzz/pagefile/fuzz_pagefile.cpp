// A page file image as a new process loads it: header check, index loading and
// the slot header checks of a read, through the library's own functions in the
// order CPageFileSave::Load, LoadIndex and CPageFileSet::ReadStoredBlock call them.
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
// very block (or whose header bytes were damaged: the header is all a reader has).
#include <cstdint>
#include <cstring>
#include <vector>

#include "page_file_image.h"
#include "storage/block_check.h"
#include "storage/page_file_check.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The reader's view of one media file: what its block-info file says.
class ImageContent : public CStoredContent {
public:
    ImageContent(const Hash20 &h, uint32_t size) : m_hash(h), m_size(size) {}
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

// What ReadStoredBlock decides for `length` bytes at `offset` of block b (length
// 0: the whole block), up to the bytes it would copy: true when it would serve them.
bool WouldServe(const PageFileImage &image, const PageFileHeader &h, const FileIndexRecord &r, uint32_t b,
                uint32_t offset, uint32_t length, uint32_t &slotAt)
{
    if (!r.blockSet.Test(b) || r.slotOffsets[b] == 0)
        return false;
    const uint32_t O = r.slotOffsets[b];
    if (!IsSlotStart(h, O))
        return false;
    uint8_t raw[kSlotHeaderSize];
    SlotHeader slot;
    if (!image.Read(O, kSlotHeaderSize, raw) || !DecodeSlotHeader(raw, kSlotHeaderSize, slot) ||
        !SlotHeaderHolds(slot, r.fileHash, b))
        return false;
    const ImageContent content(r.fileHash, slot.mediaFileSize);
    const uint32_t D = StoredBlockLength(content, b);
    if (length == 0 && offset == 0)
        length = D;
    if (D == 0 || length == 0 || offset >= D || length > D - offset)
        return false;
    // The bytes it copies lie inside the slot and the file.
    Require(uint64_t(O) + kSlotHeaderSize + offset + length <= uint64_t(O) + kSlotSize);
    Require(uint64_t(O) + kSlotSize <= h.fileSize && h.fileSize == image.ActualSize());
    slotAt = O;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    PageFileImage image;
    ImageBuilder builder(data, size);
    builder.Build(image);
    builder.Mutate(image);

    // Load: the header as read from the file, and the size the system reports.
    uint8_t raw[kPageFileHeaderSize];
    Require(image.Read(0, kPageFileHeaderSize, raw));
    PageFileHeader h;
    Require(DecodePageFileHeader(raw, kPageFileHeaderSize, h));
    // CheckHeader looks at the decoded header encoded again: the same bytes.
    uint8_t again[kPageFileHeaderSize];
    EncodePageFileHeader(h, again);
    Require(std::memcmp(raw, again, kPageFileHeaderSize) == 0);
    const bool valid = PageFileHeaderValid(raw);
    if (valid)
        Require(HeaderLayoutValid(h) && h.crc == PageFileHeaderCrc(raw));
    const bool loads = valid && h.version >= 1 && image.ActualSize() == h.fileSize;
    if (!loads)
        return 0;  // the product replaces the file; nothing of it is served

    // LoadIndex.
    std::vector<FileIndexRecord> records;
    const uint32_t inUse = HeaderLayoutValid(h) ? IndexBytesInUse(h) : 0;
    if (inUse) {
        Require(uint64_t(h.indexStart) + inUse == h.fileSize);
        std::vector<uint8_t> area(inUse);
        Require(image.Read(h.indexStart, inUse, area.data()));
        const IndexLoadResult result = DecodeIndexArea(h, area.data(), area.size(), records);
        Require(result.loaded == records.size());
        Require(result.loaded + result.skipped + result.duplicates == h.recordCount);
    }
    Require(records.size() <= kMaxIndexRecords);

    for (size_t k = 0; k < records.size(); ++k) {
        const FileIndexRecord &r = records[k];
        Require(r.storedBlocks == r.blockSet.Count());
        for (size_t j = 0; j < k; ++j)
            Require(records[j].fileHash != r.fileHash);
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
            for (const uint32_t *range : {builder.WholeRange(), builder.PartRange()}) {
                uint32_t slotAt = 0;
                if (!WouldServe(image, h, r, i, range[0], range[1], slotAt))
                    continue;
                Require(slotAt == at);
                Require(image.SlotWrittenFor(at, r.fileHash, i) || image.SlotHeaderDamaged(at));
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
            Require(reread[k].fileHash == records[k].fileHash && reread[k].blockSet.words == records[k].blockSet.words &&
                    reread[k].slotOffsets == records[k].slotOffsets);
    }
    return 0;
}

/*
 * Builds a picture of a page file in memory in four steps: the header, the index records, the slot
 * headers, then a pass that pairs each indexed block with its slot. The order matters, since the
 * header's fields locate the index and give the slot count, and the pairing needs both records and
 * slots. A header or index failure ends the load with an error; lesser findings are added to the
 * image's problems and the load goes on.
 */
#include "tools/pgf/pgf_image.h"

#include "blockinfo/bif_writer.h"
#include "blockinfo/sha1_hash.h"
#include "storage/page_file_check.h"
#include "storage/page_file_geometry.h"

namespace quillon {
namespace pgf {

namespace {

std::string Number(uint64_t v)
{
    return std::to_string(v);
}

bool LoadHeader(const CReadOnlyFile &file, PageFileImage &image, std::string &error)
{
    uint8_t raw[kPageFileHeaderSize];
    if (file.Size() < kPageFileHeaderSize || !file.ReadAt(0, raw, kPageFileHeaderSize)) {
        error = "the file is too short for a page file header (" + Number(file.Size()) + " bytes)";
        return false;
    }
    PageFileHeader &h = image.header;
    DecodePageFileHeader(raw, kPageFileHeaderSize, h);
    image.computedCrc = PageFileHeaderCrc(raw);
    if (h.magic != kPageFileMagic) {
        error = "damaged header: no page file magic";
        return false;
    }
    if (h.version < 1) {
        error = "damaged header: format version 0";
        return false;
    }
    // Tested before the CRC and for every file, so that a never-stored file, which skips the CRC
    // test below, still has its layout checked. The later steps size their vectors and place their
    // reads by these fields.
    if (!HeaderLayoutValid(h)) {
        error = "damaged header: fields disagree (size " + Number(h.fileSize) + ", header length " +
                Number(h.headerLength) + ", slot size " + Number(h.slotSize) + ", slots " + Number(h.slotCount) +
                ", records " + Number(h.recordCount) + ", index start " + Number(h.indexStart) + ")";
        return false;
    }
    // A file that was created but never stored into has no CRC yet; the library
    // makes it anew the next time it loads it, which loses nothing.
    image.neverStored = h.crc == 0 && h.writeCounter == 0 && h.recordCount == 0;
    if (!image.neverStored && !PageFileHeaderValid(raw)) {
        error =
            "damaged header: CRC " + Number(h.crc) + " does not match its bytes (" + Number(image.computedCrc) + ")";
        return false;
    }
    return true;
}

bool LoadIndex(const CReadOnlyFile &file, PageFileImage &image, std::string &error)
{
    const PageFileHeader &h = image.header;
    const uint32_t inUse = IndexBytesInUse(h);
    // An empty index is a success: records stays empty and the slots are still loaded.
    if (inUse == 0)
        return true;
    std::vector<uint8_t> area;
    try {
        area.resize(inUse);
    } catch (const std::bad_alloc &) {
        error = "out of memory for the index";
        return false;
    }
    if (!file.ReadAt(h.indexStart, area.data(), inUse)) {
        error = "cannot read the index (" + Number(inUse) + " bytes at " + Number(h.indexStart) + ")";
        return false;
    }
    image.index = DecodeIndexArea(h, area.data(), area.size(), image.records);
    if (image.index.skipped)
        image.problems.push_back(Number(image.index.skipped) +
                                 " index record(s) are damaged (bad magic or slot offsets); the library skips them");
    if (image.index.duplicates)
        image.problems.push_back(Number(image.index.duplicates) +
                                 " index record(s) repeat the content of an earlier one; the library skips them");
    return true;
}

// Returns nothing because an unreadable slot does not end the load. It is marked in its SlotView,
// and the loop goes on with the next one.
void LoadSlots(const CReadOnlyFile &file, PageFileImage &image)
{
    const PageFileHeader &h = image.header;
    image.slots.resize(h.slotCount);
    for (uint32_t k = 0; k < h.slotCount; ++k) {
        SlotView &s = image.slots[k];
        s.index = k;
        s.offset = SlotOffset(k);
        uint8_t raw[kSlotHeaderSize];
        s.readable = file.ReadAt(s.offset, raw, kSlotHeaderSize);
        // Passing the header's own hash and block number asks only whether it is sound in itself.
        // MatchBlocks asks again with the hash and block that the index expects.
        s.valid = s.readable && DecodeSlotHeader(raw, kSlotHeaderSize, s.header) &&
                  SlotHeaderHolds(s.header, s.header.fileHash, s.header.blockNumber);
    }
}

// Appends blocks in record order, and in rising block number within a record. PrintRecords and
// VerifyBlocks walk the list with a single cursor and depend on that order.
void MatchBlocks(PageFileImage &image)
{
    for (uint32_t r = 0; r < image.records.size(); ++r) {
        const FileIndexRecord &record = image.records[r];
        for (uint32_t b = 0; b < kMaxBlocks; ++b) {
            if (!record.blockSet.Test(b))
                continue;
            IndexedBlock ib;
            ib.record = r;
            ib.block = b;
            // Turns an offset back into a slot number: three slot sizes past the first slot gives
            // 3. The result indexes slots with no bounds test, so a record with a bad offset must
            // not get this far.
            ib.slot = (record.slotOffsets[b] - kFirstSlotOffset) / kSlotSize;  // a slot start: sanitised
            const SlotView &slot = image.slots[ib.slot];
            if (!slot.valid || !SlotHeaderHolds(slot.header, record.fileHash, b)) {
                ib.state = BlockState::kStale;
                std::string holds = "no block";
                if (!slot.readable)
                    holds = "unreadable bytes";
                else if (slot.valid)
                    holds = "block " + Number(slot.header.blockNumber) + " of " + ContentIdOfHash(slot.header.fileHash);
                image.problems.push_back("stale slot entry: " + ContentIdOfHash(record.fileHash) + " block " +
                                         Number(b) + " is indexed at slot " + Number(ib.slot) + ", which holds " +
                                         holds);
            }
            image.blocks.push_back(ib);
        }
    }
}

}  // namespace

std::string ContentIdOfHash(const Hash20 &hash)
{
    return ContentIdOf(CSha1Hash(hash.data()));
}

bool LoadPageFileImage(const CReadOnlyFile &file, const std::string &path, PageFileImage &image, std::string &error)
{
    image.path = path;
    image.diskSize = file.Size();
    if (!LoadHeader(file, image, error))
        return false;
    const uint32_t size = image.header.fileSize;
    // A file that is too short ends the load, while one that is too long is only noted. If the
    // header gives 1000 bytes, 900 on disk fail and 1100 load with a problem added.
    if (image.diskSize < size) {
        error = "the file has " + Number(image.diskSize) + " bytes, fewer than the " + Number(size) +
                " its header gives: its index area is missing";
        return false;
    }
    if (image.diskSize > size)
        image.problems.push_back("the file has " + Number(image.diskSize) + " bytes, more than the " + Number(size) +
                                 " its header gives");
    if (!LoadIndex(file, image, error))
        return false;
    LoadSlots(file, image);
    MatchBlocks(image);
    return true;
}

}  // namespace pgf
}  // namespace quillon

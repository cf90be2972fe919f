/*
 * Turns fuzz input into a sparse page file and then damages it, while tracking what was damaged.
 * Build has to run first: it takes the leading input bytes, lays down extents for slot headers,
 * old records, index and header, and notes which hash and block each slot was written for. Mutate
 * continues from the same input cursor, edits those extents in place and sets the damage marks.
 * Read overlays the extents on zeros, and the marks tell a caller which results must still hold.
 */
#include "page_file_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "storage/page_file_check.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"

namespace quillon {
namespace fuzz {

namespace {

enum Flag : uint8_t {
    kFixCrc = 1,       // recompute the header CRC after the mutations
    kNeverStored = 2,  // header CRC 0, as before the first store
    kStaleBelow = 4,   // old records below the index, as a larger index left them
    kWrongSize = 8,    // the file is not as long as its header says
    kVersionZero = 16,
    kManyRecords = 32,  // up to 441 records
};

void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Fields that a mutation may hit: offset and width inside their layout.
struct Field {
    uint32_t at;
    uint32_t width;
};
const Field kHeaderFields[] = {{0, 1},  {3, 1},  {4, 4},   {8, 4},   {12, 4},  {16, 4},  {20, 4},  {24, 4},
                               {28, 4}, {32, 1}, {291, 1}, {300, 4}, {556, 4}, {812, 4}, {816, 4}, {1835, 1}};
const Field kSlotFields[] = {{0, 1},  {4, 4},  {12, 4}, {16, 4},   {40, 4},  {56, 4},
                             {60, 4}, {64, 4}, {68, 4}, {1612, 1}, {1615, 1}};

}  // namespace

// The returned reference lasts only until the next Put, which may reallocate the vector. What has
// to be found again later is kept as an index into m_extents.
PageFileImage::Extent &PageFileImage::Put(uint64_t at, size_t length)
{
    m_extents.emplace_back();
    m_extents.back().at = at;
    m_extents.back().bytes.assign(length, 0);
    return m_extents.back();
}

bool PageFileImage::Read(uint64_t offset, uint32_t length, uint8_t *out) const
{
    // Testing offset first keeps the subtraction from wrapping, and no sum is formed that could
    // overflow. With a size of 100, offset 90 and length 20 fail because 20 > 10.
    if (offset > m_actualSize || length > m_actualSize - offset)
        return false;
    std::memset(out, 0, length);
    const uint64_t end = offset + length;
    for (const Extent &e : m_extents) {
        // Copies just the overlap: reading 50 bytes at 100 from an extent of 100 bytes at 120 puts
        // 30 bytes at out + 20. Vector order lets a later extent overwrite an earlier one.
        const uint64_t from = std::max(offset, e.at);
        const uint64_t to = std::min(end, e.at + e.bytes.size());
        if (from < to)
            std::memcpy(out + (from - offset), e.bytes.data() + (from - e.at), size_t(to - from));
    }
    return true;
}

bool PageFileImage::SlotWrittenFor(uint32_t offset, const Hash20 &hash, uint32_t block) const
{
    auto it = m_slotWriter.find(offset);
    return it != m_slotWriter.end() && it->second.first == hash && it->second.second == block;
}

bool PageFileImage::SlotHeaderDamaged(uint32_t offset) const
{
    auto it = m_slotDamaged.find(offset);
    return it != m_slotDamaged.end() && it->second;
}

bool ImageBuilder::HeaderAsStored() const
{
    // Meaningful only after Mutate, which sets m_headerTouched and performs the CRC repair that
    // kFixCrc asks for.
    const bool crcMatches = !(m_flags & kNeverStored) || (m_flags & kFixCrc);
    return !m_headerTouched && crcMatches && !(m_flags & (kWrongSize | kVersionZero));
}

uint32_t ImageBuilder::MediaSize(const Hash20 &hash) const
{
    // Records may share a hash yet differ in size; the first one wins, so a caller compares with
    // RecordMediaSize before relying on a later record's slots.
    for (size_t k = 0; k < m_hashes.size(); ++k)
        if (m_hashes[k] == hash)
            return m_mediaSize[k];
    return 16 * kBlockDataSize;
}

uint8_t ImageBuilder::U8()
{
    // Exhausted input reads as zeros, so Build completes on input of any length, even none.
    return More() ? *m_p++ : 0;
}
uint16_t ImageBuilder::U16()
{
    return uint16_t(U8() | U8() << 8);
}
uint32_t ImageBuilder::U32()
{
    return uint32_t(U16()) | uint32_t(U16()) << 16;
}

Hash20 ImageBuilder::HashOf(uint8_t id)
{
    Hash20 h;
    // 37 is odd, so different ids give different bytes modulo 256 and thus different hashes: id 0
    // starts 1, 12, 23 and id 1 starts 38, 49, 60.
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = uint8_t(id * 37 + i * 11 + 1);
    return h;
}

uint32_t ImageBuilder::Interesting(uint32_t pick) const
{
    const uint32_t start = m_recordCount ? m_fileSize - m_recordCount * kIndexRecordSize : 0;
    const uint32_t values[] = {0,
                               1,
                               2,
                               0x7FFFFFFFu,
                               0x80000000u,
                               0xFFFFFFFFu,
                               m_fileSize,
                               m_fileSize - 1,
                               m_fileSize + 1,
                               start,
                               start - kIndexRecordSize,
                               start + kIndexRecordSize,
                               kPageFileHeaderSize,
                               kSlotHeaderSize,
                               kBlockDataSize,
                               kSlotSize,
                               kIndexRecordSize,
                               kMaxIndexRecords,
                               kMaxIndexRecords + 1,
                               kMaxBlocks - 1,
                               kMaxBlocks,
                               kIndexAreaSize,
                               m_slotCount,
                               m_slotCount + 1};
    const uint32_t n = sizeof values / sizeof values[0];
    if (pick % 2 == 0)
        return values[(pick / 2) % n];
    // A slot start, one past the last slot, or just off a slot start.
    const uint32_t k = (pick / 2) % (m_slotCount + 2);
    // 0xFFFFFFFF acts as minus one through unsigned wrap. With 3 slots, pick 65 gives k = 32 % 5 =
    // 2 and wobble entry 1, so the result is SlotOffset(2) + 1.
    const uint32_t wobble[] = {0, 1, 0xFFFFFFFFu, kSlotHeaderSize};
    return SlotOffset(k) + wobble[(pick / 64) % 4];
}

void ImageBuilder::Build(PageFileImage &image)
{
    // At least one slot, because m_slotCount is a divisor below. The order of reads here is the
    // input format; changing it gives saved inputs another meaning.
    m_slotCount = 1 + U8() % 12;
    const uint32_t spare = (uint32_t(U8()) * 7) % kFirstSlotOffset;
    m_fileSize = kIndexAreaSize + m_slotCount * kSlotSize + spare;
    m_flags = U8();
    // n also serves later: bit 0 picks the kind of wrong size, bit 1 how an empty index is marked.
    // As a count, 0xE5 with kManyRecords gives kMaxIndexRecords - 5; without it, 229 % 9 = 4.
    const uint8_t n = U8();
    // A full index is slow to check: only some inputs have one, near the limit.
    m_recordCount = (m_flags & kManyRecords) && n >= 0xE0 ? kMaxIndexRecords - (n & 0x0F) : n % 9;
    const uint32_t counter = U16();
    m_part[0] = U16() * 37u;
    m_part[1] = 1 + U16();
    image.m_actualSize = m_fileSize;
    if (m_flags & kWrongSize)
        image.m_actualSize = (n & 1) ? m_fileSize - 1 : uint64_t(m_fileSize) + kSlotSize;

    // Records and the slots they use. A slot given twice keeps the later block;
    // the earlier record's claim is stale, as after a ring wrap.
    std::vector<FileIndexRecord> records(m_recordCount);
    m_blocks.assign(m_recordCount, {});
    std::vector<uint32_t> &mediaSize = m_mediaSize;
    mediaSize.assign(m_recordCount, 0);
    m_recordDamaged.assign(m_recordCount, false);
    const uint32_t time = 1700000000;
    for (uint32_t k = 0; k < m_recordCount; ++k) {
        FileIndexRecord &r = records[k];
        r.magic = kIndexRecordMagic;
        // Mixing in k keeps the hashes of the first 256 records distinct once the input has run
        // out. Equal hashes still occur when the input byte cancels the difference in k.
        r.fileHash = HashOf(uint8_t(U8() ^ k));
        const uint32_t blocks = U8() % 5 + (k < 8 ? 1 : 0);
        uint32_t last = 0;
        for (uint32_t j = 0; j < blocks; ++j) {
            const uint16_t v = U16();
            const uint32_t block = (v & 0x8000) ? v % 16 : v % kMaxBlocks;
            const uint32_t slot = U8() % m_slotCount;
            r.blockSet.Set(block);
            r.slotOffsets[block] = SlotOffset(slot);
            // A block drawn twice appears twice here but once in blockSet, with the later slot
            // offset. That is why storedBlocks comes from the set and not from the number of
            // draws.
            m_blocks[k].push_back(block);
            last = std::max(last, block);
        }
        r.storedBlocks = r.blockSet.Count();
        r.blockCount = last + 1;
        const uint32_t tail = U16() * 32u;  // the last block may be short
        // The remainder is below kBlockDataSize, so the last block keeps at least one byte. A
        // record without blocks gets a size within block 0.
        mediaSize[k] = (last + 1) * kBlockDataSize - (tail % kBlockDataSize);
    }
    for (const FileIndexRecord &r : records)
        m_hashes.push_back(r.fileHash);
    // Slot headers, as the stores wrote them, in record order.
    for (uint32_t k = 0; k < m_recordCount; ++k)
        for (uint32_t block : m_blocks[k]) {
            const uint32_t at = records[k].slotOffsets[block];
            if (!records[k].blockSet.Test(block) || at == 0)
                continue;
            const SlotHeader s = MakeSlotHeader(time, Hash20{}, records[k].fileHash, block, mediaSize[k]);
            // One extent per slot offset, rewritten when a later record takes the same slot, so
            // m_slotExtent and m_slotWriter both describe the last writer.
            auto found = image.m_slotExtent.find(at);
            if (found == image.m_slotExtent.end()) {
                image.Put(at, kSlotHeaderSize);
                found = image.m_slotExtent.emplace(at, image.m_extents.size() - 1).first;
            }
            EncodeSlotHeader(s, image.m_extents[found->second].bytes.data());
            image.m_slotWriter[at] = {records[k].fileHash, block};
        }

    // Old records below the index: a copy of the first ones, each with one block
    // moved to another slot.
    const uint32_t start = m_recordCount ? m_fileSize - m_recordCount * kIndexRecordSize : 0;
    if ((m_flags & kStaleBelow) && m_recordCount && m_recordCount < kMaxIndexRecords) {
        // Keeps current and old records together within kMaxIndexRecords: one record short of the
        // limit leaves room for just one. The header does not count the old ones, but a mutation
        // that raises the record count can move the index start down over them.
        const uint32_t stale = 1 + U8() % std::min<uint32_t>(3, kMaxIndexRecords - m_recordCount);
        auto &e = image.Put(start - stale * kIndexRecordSize, size_t(stale) * kIndexRecordSize);
        for (uint32_t s = 0; s < stale; ++s) {
            FileIndexRecord old = records[s % m_recordCount];
            if (!m_blocks[s % m_recordCount].empty()) {
                const uint32_t b = m_blocks[s % m_recordCount][0];
                old.slotOffsets[b] = SlotOffset(U8() % m_slotCount);
            }
            EncodeIndexRecord(old, e.bytes.data() + size_t(s) * kIndexRecordSize);
        }
    }
    // Without records m_indexExtent stays SIZE_MAX, and Mutate checks for that before dividing by
    // m_recordCount.
    if (m_recordCount) {
        auto &e = image.Put(start, size_t(m_recordCount) * kIndexRecordSize);
        EncodeIndexArea(records, e.bytes.data(), e.bytes.size());
        m_indexExtent = image.m_extents.size() - 1;
    }

    PageFileHeader h;
    h.magic = kPageFileMagic;
    h.headerLength = kPageFileHeaderSize;
    h.fileSize = m_fileSize;
    h.writeCounter = counter;
    h.slotSize = kSlotSize;
    h.recordCount = m_recordCount;
    h.indexStart = m_recordCount ? start : ((n & 2) ? m_fileSize : 0);
    h.SetPathText("C:\\cache\\lmrds.pgf");
    h.createTime = time;
    h.lastStoreTime = time + counter;
    for (uint32_t k = 0; k < m_recordCount; ++k)
        h.recordPositions.Set(k);
    for (uint32_t k = 0; k < std::min(counter, m_slotCount); ++k)
        h.firstPassSlots.Set(k);
    h.slotCount = m_slotCount;
    h.version = (m_flags & kVersionZero) ? 0 : kPageFileVersion;
    auto &e = image.Put(0, kPageFileHeaderSize);
    EncodePageFileHeader(h, e.bytes.data());
    if (!(m_flags & kNeverStored)) {
        h.crc = PageFileHeaderCrc(e.bytes.data());
        EncodePageFileHeader(h, e.bytes.data());
    }
    m_headerExtent = image.m_extents.size() - 1;
}

void ImageBuilder::Mutate(PageFileImage &image)
{
    // This reference stays valid through the loop because no mutation adds an extent or resizes
    // one.
    std::vector<uint8_t> &header = image.m_extents[m_headerExtent].bytes;
    while (More()) {
        const uint8_t kind = U8();
        const uint16_t where = U16();
        uint32_t value = U32();
        // Bit 7 makes value a selector for Interesting, while kind % 5 still uses the full byte:
        // 0x82 is 130, so it writes a chosen value into a header field.
        if (kind & 0x80)
            value = Interesting(value);
        switch (kind % 5) {
        case 0: {  // a header field
            // Set even if the new value equals the old one: a needless mark only drops an
            // expectation, while a missing one would raise a false alarm.
            m_headerTouched = true;
            const Field &f = kHeaderFields[where % (sizeof kHeaderFields / sizeof kHeaderFields[0])];
            if (f.width == 4)
                Put32(&header[f.at], value);
            else
                header[f.at] = uint8_t(value);
            break;
        }
        case 1: {  // a field of an index record
            if (m_indexExtent == SIZE_MAX)
                break;
            const uint32_t k = where % m_recordCount;
            m_recordDamaged[k] = true;
            uint8_t *r = image.m_extents[m_indexExtent].bytes.data() + size_t(k) * kIndexRecordSize;
            const std::vector<uint32_t> &blocks = m_blocks[k];
            switch ((where >> 8) % 7) {
            case 0:
                r[value % 4] ^= uint8_t(1 + (value >> 8) % 255);
                break;  // magic
            case 1:
                r[4 + value % 20] = uint8_t(value >> 8);
                break;  // hash
            case 2:
                Put32(r + 24, value);
                break;  // stored count
            case 3:
                // The top byte picks one of 64 words. If the low 24 bits are zero, a single bit is
                // written instead of value: 0x05000000 sets word 5 to 1 << 5.
                Put32(r + 28 + 4 * ((value >> 24) % 64), value & 0x00FFFFFF ? value : 1u << (value >> 24) % 32);
                break;
            case 4: {  // the slot offset of one of its blocks, or of any block
                // Bit 6 of kind, or a record without blocks, opens the choice to all blocks;
                // otherwise the hit falls on a block the record was built with.
                const uint32_t b =
                    blocks.empty() || (kind & 0x40) ? (where >> 3) % kMaxBlocks : blocks[(where >> 3) % blocks.size()];
                Put32(r + 284 + 4 * b, value);
                break;
            }
            case 5:
                Put32(r + 8736, value);
                break;  // block count
            default:
                r[8476 + value % 260] = uint8_t(value >> 16);
                break;  // header text
            }
            break;
        }
        case 2: {  // a slot header field
            if (image.m_slotExtent.empty())
                break;
            auto it = image.m_slotExtent.begin();
            std::advance(it, where % image.m_slotExtent.size());
            uint8_t *s = image.m_extents[it->second].bytes.data();
            const Field &f = kSlotFields[(where >> 8) % (sizeof kSlotFields / sizeof kSlotFields[0])];
            if (f.width == 4)
                Put32(s + f.at, value);
            else
                s[f.at] = uint8_t(value);
            image.m_slotDamaged[it->first] = true;
            break;
        }
        case 3: {  // any byte of anything written
            const size_t which = where % image.m_extents.size();
            auto &e = image.m_extents[which];
            const size_t at = value % e.bytes.size();
            e.bytes[at] ^= uint8_t(1 + (value >> 24) % 255);
            // The extent hit decides the mark. An index byte maps to its record by division, a
            // slot extent back to its offset by address; old records below the index have no mark.
            if (which == m_headerExtent)
                m_headerTouched = true;
            if (which == m_indexExtent)
                m_recordDamaged[at / kIndexRecordSize] = true;
            for (const auto &slot : image.m_slotExtent)
                if (&image.m_extents[slot.second] == &e)
                    image.m_slotDamaged[slot.first] = true;
            break;
        }
        default: {  // record count and index start moved together, as a store left them
            // Mostly a few records; rarely the full index or one past it.
            m_headerTouched = true;
            // The rare branch spans kMaxIndexRecords - 3 to kMaxIndexRecords + 1: 0xF004 % 5 = 4
            // gives one past the limit. Record bytes are untouched, so only the header is marked.
            const uint32_t count = (value & 0xF000) == 0xF000 ? kMaxIndexRecords - 3 + value % 5 : value % 16;
            Put32(&header[24], count);
            Put32(&header[28], count ? m_fileSize - count * kIndexRecordSize : ((where & 1) ? m_fileSize : 0));
            break;
        }
        }
    }
    // Has to come last, over the final bytes. The CRC then no longer rejects a mutated header, yet
    // HeaderAsStored stays false because m_headerTouched is set.
    if (m_flags & kFixCrc) {
        PageFileHeader h;
        DecodePageFileHeader(header.data(), header.size(), h);
        h.crc = PageFileHeaderCrc(header.data());
        EncodePageFileHeader(h, header.data());
    }
}

}  // namespace fuzz
}  // namespace quillon

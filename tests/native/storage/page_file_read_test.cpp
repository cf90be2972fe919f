// The reading decisions on bytes any process may have written: which header is
// used, which bytes hold the index and where its records lie, and which slot
// serves a read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "storage/page_file_check.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_read.h"

namespace quillon {
namespace {

constexpr uint32_t kFileSize = 20971520;  // 7 slots

// Without records the index start is 0 and not the end of the file. The CRC is not set, so a test
// that needs a usable header passes the result through Stored.
PageFileHeader Header(uint32_t records)
{
    PageFileHeader h;
    h.magic = kPageFileMagic;
    h.headerLength = kPageFileHeaderSize;
    h.slotSize = kSlotSize;
    h.version = 1;
    h.fileSize = kFileSize;
    h.slotCount = SlotCountForFileSize(kFileSize);
    h.recordCount = records;
    h.indexStart = records ? kFileSize - records * kIndexRecordSize : 0;
    return h;
}

// h with the CRC the store writes.
PageFileHeader Stored(PageFileHeader h)
{
    // The CRC is taken over the encoded bytes. Whatever h.crc held before does not matter, because
    // bytes 4 to 7 are not covered.
    uint8_t raw[kPageFileHeaderSize];
    EncodePageFileHeader(h, raw);
    h.crc = PageFileHeaderCrc(raw);
    return h;
}

Hash20 HashOf(uint8_t id)
{
    Hash20 h;
    h.fill(id);
    return h;
}

// A sparse file: bytes written at offsets, zeros elsewhere; every read is logged.
class MemoryFile : public CPageFileReader {
public:
    explicit MemoryFile(uint32_t size) : m_size(size) { }
    // Copies the bytes, so a caller can refill its buffer for the next Put. A second Put at the
    // same offset replaces the first.
    void Put(uint32_t at, const uint8_t *bytes, size_t n) { m_bytes[at].assign(bytes, bytes + n); }
    bool ReadBytes(uint32_t offset, uint8_t *destination, uint32_t length) override
    {
        // Logged before the checks, so a read that fails is recorded as well.
        reads.push_back({offset, length});
        // Adding in 64 bits keeps an offset near 4 GiB from wrapping round to a small end. A range
        // that passes the end of the file fails whole, with no partial read.
        if (failReads || uint64_t(offset) + length > m_size)
            return false;
        // Gaps read as zeros; the loop then copies in the part of each stored run that overlaps
        // the range.
        std::memset(destination, 0, length);
        for (const auto &e : m_bytes)
            for (size_t i = 0; i < e.second.size(); ++i)
                if (e.first + i >= offset && e.first + i < uint64_t(offset) + length)
                    destination[e.first + i - offset] = e.second[i];
        return true;
    }
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    bool failReads = false;

private:
    uint32_t m_size;
    std::map<uint32_t, std::vector<uint8_t>> m_bytes;
};

// A media file known by its hash and size alone. It declares neither a CRC nor a hash for its
// blocks, so the tests using it are about finding a slot and not about checking block bytes.
class Content : public CStoredContent {
public:
    Content(const Hash20 &h, uint32_t size) : m_hash(h), m_size(size) { }
    Hash20 FileHash() const override { return m_hash; }
    std::string HeaderText() const override { return std::string(); }
    // Rounds up, so a partial last block counts: 5242880 bytes, or 2.5 blocks, give 3.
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

TEST(PageFileRead, HeaderIsUsedOnlyWhenSoundAndTheFileIsItsSize)
{
    struct Case {
        const char *what;
        std::function<void(PageFileHeader &)> change;  // before the CRC is set
        bool keepCrcZero;
        uint64_t actualSize;
        bool usable;
    };
    const auto none = [](PageFileHeader &) {};
    // An unknown size leaves out the comparison with the real file. The case of 4 GiB more has the
    // same low 32 bits as the right size, so it would pass if the size were cut to 32 bits before
    // comparing.
    const Case cases[] = {
        {"as stored", none, false, kFileSize, true},
        {"as stored, size unknown", none, false, kUnknownFileSize, true},
        {"with records", [](PageFileHeader &h) { h = Header(3); }, false, kFileSize, true},
        {"file one byte short", none, false, kFileSize - 1, false},
        {"file one slot longer", none, false, uint64_t(kFileSize) + kSlotSize, false},
        {"file of 4 GiB and its size", none, false, uint64_t(kFileSize) + (uint64_t(1) << 32), false},
        {"never stored (CRC 0)", none, true, kFileSize, false},
        {"version 0", [](PageFileHeader &h) { h.version = 0; }, false, kFileSize, false},
        {"index start off its record count",
         [](PageFileHeader &h) {
             // The start becomes 20962020, which leaves room for one record while the header
             // claims two.
             h = Header(2);
             h.indexStart += kIndexRecordSize;
         },
         false, kFileSize, false},
        {"slot count of another size", [](PageFileHeader &h) { h.slotCount += 1; }, false, kFileSize, false},
    };
    for (const Case &c : cases) {
        PageFileHeader h = Header(0);
        c.change(h);
        // The CRC is computed after the change, so a refusal comes from the changed field and not
        // from a CRC that no longer matches.
        if (!c.keepCrcZero)
            h = Stored(h);
        EXPECT_EQ(c.usable, PageFileHeaderUsable(h, c.actualSize)) << c.what;
    }
    PageFileHeader damaged = Stored(Header(0));
    damaged.lastStoreTime += 1;  // a byte under the CRC changed afterwards
    EXPECT_FALSE(PageFileHeaderUsable(damaged, kFileSize));
}

// A header without a usable index gives an empty area at the end of the file, so a caller gets a
// start and a length in either case.
TEST(PageFileRead, IndexAreaIsTheEndOfTheFileTheRecordsFill)
{
    struct Case {
        const char *what;
        PageFileHeader h;
        uint32_t start;
        uint32_t length;
    };
    // A header without records may give its index start as 0 or as the end of the file; both lead
    // to the same empty area.
    PageFileHeader atEnd = Header(0);
    atEnd.indexStart = kFileSize;
    PageFileHeader inconsistent = Header(2);
    inconsistent.indexStart -= 1;
    PageFileHeader badMagic = Header(2);
    badMagic.magic[0] = 0;
    const Case cases[] = {
        {"no record, start 0", Header(0), kFileSize, 0},
        {"no record, start at the end", atEnd, kFileSize, 0},
        {"three records", Header(3), kFileSize - 3 * kIndexRecordSize, 3 * kIndexRecordSize},
        {"a full index", Header(kMaxIndexRecords), kFileSize - kMaxIndexRecords * kIndexRecordSize,
         kMaxIndexRecords * kIndexRecordSize},
        {"start off its record count", inconsistent, kFileSize, 0},
        {"bad magic", badMagic, kFileSize, 0},
    };
    for (const Case &c : cases) {
        const IndexArea area = IndexAreaOf(c.h);
        EXPECT_EQ(c.start, area.start) << c.what;
        EXPECT_EQ(c.length, area.length) << c.what;
    }
}

FileIndexRecord Record(uint8_t id, uint32_t block, uint32_t slot)
{
    FileIndexRecord r;
    r.magic = kIndexRecordMagic;
    r.fileHash = HashOf(id);
    r.blockSet.Set(block);
    r.slotOffsets[block] = SlotOffset(slot);
    r.storedBlocks = 1;
    return r;
}

TEST(PageFileRead, IndexRecordsKeepTheirOffsetsInTheFile)
{
    // Records 1 and 3 are skipped (bad magic, a hash taken already): the kept
    // ones keep the offsets they have on disk.
    std::vector<FileIndexRecord> written = {Record(1, 0, 0), Record(2, 1, 1), Record(1, 2, 2), Record(3, 3, 3)};
    written[1].magic[0] = 'X';
    const PageFileHeader h = Header(4);
    std::vector<uint8_t> area(4 * kIndexRecordSize);
    EncodeIndexArea(written, area.data(), area.size());
    MemoryFile file(kFileSize);
    file.Put(h.indexStart, area.data(), area.size());

    // The outputs start with old entries, to show that a load replaces them and does not append.
    std::vector<FileIndexRecord> records(1);  // left over from an earlier load
    std::vector<uint32_t> offsets(1, 7);
    IndexLoadResult counts;
    ASSERT_TRUE(ReadIndexRecords(h, file, records, offsets, &counts));
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(HashOf(1), records[0].fileHash);
    EXPECT_EQ(HashOf(3), records[1].fileHash);
    // Entry i of offsets belongs to entry i of records. The fourth record lies at 20933520 + 3 *
    // 9500 = 20962020. Counting the kept records instead would give 20943020, the place of the
    // skipped record 1.
    EXPECT_EQ((std::vector<uint32_t>{kFileSize - 4 * kIndexRecordSize, kFileSize - kIndexRecordSize}), offsets);
    EXPECT_EQ(1u, counts.skipped);
    EXPECT_EQ(1u, counts.duplicates);
    // One read, of exactly the area.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{h.indexStart, 4 * kIndexRecordSize}}), file.reads);
}

TEST(PageFileRead, IndexThatCannotBeReadLeavesNoRecord)
{
    // The header is sound and the read alone fails. The old entries must still go, or a caller
    // could go on using an index that was not loaded.
    std::vector<FileIndexRecord> records(2);
    std::vector<uint32_t> offsets(2);
    MemoryFile file(kFileSize);
    file.failReads = true;
    EXPECT_FALSE(ReadIndexRecords(Header(2), file, records, offsets));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(offsets.empty());

    // No index: nothing to read, and that is no failure.
    records.resize(1);
    file.reads.clear();
    EXPECT_TRUE(ReadIndexRecords(Header(0), file, records, offsets));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(file.reads.empty());
}

// The index record says where a block should be, and the slot header read from the file has to
// confirm it.
TEST(PageFileRead, SlotServesOnlyTheBlockItHoldsAndOnlyInsideIt)
{
    // Media file 1 of 2.5 blocks: block 2 holds 1 MiB. Its block 2 is in slot 3;
    // slot 5 holds a block of media file 2, slot 6 one marked unreadable, slot 4
    // a block number past the media file's end.
    const uint32_t mediaSize = 2 * kBlockDataSize + kBlockDataSize / 2;
    const uint32_t lastLength = kBlockDataSize / 2;
    const Content content(HashOf(1), mediaSize);
    const PageFileHeader h = Header(1);
    MemoryFile file(kFileSize);
    uint8_t raw[kSlotHeaderSize];
    EncodeSlotHeader(MakeSlotHeader(1, Hash20{}, HashOf(1), 2, mediaSize), raw);
    file.Put(SlotOffset(3), raw, sizeof raw);
    EncodeSlotHeader(MakeSlotHeader(1, Hash20{}, HashOf(2), 0, mediaSize), raw);
    file.Put(SlotOffset(5), raw, sizeof raw);
    EncodeSlotHeader(MakeSlotHeader(1, Hash20{}, HashOf(1), 1, mediaSize), raw);
    // Apart from this byte the header rightly names block 1 of media file 1, so the refusal rests
    // on the field at offset 16 alone.
    raw[16] = 1;  // marked unreadable after its block failed its check
    file.Put(SlotOffset(6), raw, sizeof raw);
    // Slot and request will agree on block 4; what rules it out is that the media file has 3
    // blocks.
    EncodeSlotHeader(MakeSlotHeader(1, Hash20{}, HashOf(1), 4, mediaSize), raw);
    file.Put(SlotOffset(4), raw, sizeof raw);
    // Block bytes are media bytes, and media bytes may look like a slot header.
    const uint32_t insideSlot2 = SlotOffset(2) + 4096;
    // This header would be right for block 1 if it stood at the start of a slot. It shows that the
    // offset itself must be checked, not just the bytes found there.
    EncodeSlotHeader(MakeSlotHeader(1, Hash20{}, HashOf(1), 1, mediaSize), raw);
    file.Put(insideSlot2, raw, sizeof raw);

    FileIndexRecord r = Record(1, 2, 3);
    r.blockSet.Set(0);
    r.slotOffsets[0] = SlotOffset(5);
    r.blockSet.Set(1);
    r.slotOffsets[1] = SlotOffset(6);

    struct Case {
        const char *what;
        std::function<void(FileIndexRecord &)> change;
        uint32_t block, offset, length;
        bool served;
    };
    const auto none = [](FileIndexRecord &) {};
    // The whole range must lie inside the block. An offset of 1048575 with length 2 ends at
    // 1048577, one past the 1048576 bytes of block 2. In 32 bits, 8 + 0xFFFFFFFF wraps to 7 and
    // would look as if it fitted.
    const Case cases[] = {
        {"the whole last block", none, 2, 0, lastLength, true},
        {"its last byte", none, 2, lastLength - 1, 1, true},
        {"one byte past its end", none, 2, lastLength - 1, 2, false},
        {"at its end", none, 2, lastLength, 1, false},
        {"a range that wraps", none, 2, 8, 0xFFFFFFFFu, false},
        {"no bytes", none, 2, 0, 0, false},
        {"a slot holding another file's block", none, 0, 0, 1, false},
        {"a slot marked unreadable", none, 1, 0, 1, false},
        {"a block not in the set", none, 3, 0, 1, false},
        {"a block past the media file",
         [](FileIndexRecord &x) {
             x.blockSet.Set(4);
             x.slotOffsets[4] = SlotOffset(4);
         },
         4, 0, 1, false},
        {"an offset inside the slot", [](FileIndexRecord &x) { x.slotOffsets[2] += kSlotHeaderSize; }, 2, 0, 1, false},
        {"a slot header inside another slot's bytes", [&](FileIndexRecord &x) { x.slotOffsets[1] = insideSlot2; }, 1, 0,
         1, false},
        {"an offset of 0", [](FileIndexRecord &x) { x.slotOffsets[2] = 0; }, 2, 0, 1, false},
        {"a slot past the last", [](FileIndexRecord &x) { x.slotOffsets[2] = SlotOffset(7); }, 2, 0, 1, false},
    };
    for (const Case &c : cases) {
        // Each case changes its own copy, so no damage carries over to the next.
        FileIndexRecord rec = r;
        c.change(rec);
        StoredBlockPlace place;
        EXPECT_EQ(c.served, FindServingSlot(h, rec, c.block, c.offset, c.length, content, file, place)) << c.what;
        // The place is examined just for served cases; the test expects nothing of it after a
        // refusal.
        if (c.served) {
            EXPECT_EQ(SlotOffset(3), place.slotOffset) << c.what;
            // This is the length of the whole block, even when a single byte was asked for.
            EXPECT_EQ(lastLength, place.blockLength) << c.what;
        }
    }
    // The slot header is read before its block is served, and a read that fails
    // serves nothing.
    StoredBlockPlace place;
    // Drops the reads logged by the cases above, so the next check sees those of one call.
    file.reads.clear();
    ASSERT_TRUE(FindServingSlot(h, r, 2, 0, 1, content, file, place));
    // Finding the slot takes a single read of the 1616 header bytes; the block's own bytes are
    // left for the caller to read.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{SlotOffset(3), kSlotHeaderSize}}), file.reads);
    file.failReads = true;
    EXPECT_FALSE(FindServingSlot(h, r, 2, 0, 1, content, file, place));
}

}  // namespace
}  // namespace quillon

// Loading the index area from bytes that any process may have written: only
// records that are sound, and only the first of each hash, are kept.
#include <gtest/gtest.h>

#include <vector>

#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"

namespace quillon {
namespace {

// Seven slots end at 1836 + 7 * 2098768 = 14693212, well before the index records at the end of
// the file.
constexpr uint32_t kFileSize = 20971520;  // 7 slots

// The index start is derived so that n records end exactly at the end of the file: for n = 7 it is
// 20971520 - 7 * 9500 = 20905020. The CRC is left unset, and the loads below succeed without it,
// so decoding the index does not check it.
PageFileHeader HeaderWithRecords(uint32_t n)
{
    PageFileHeader h;
    h.magic = kPageFileMagic;
    h.headerLength = kPageFileHeaderSize;
    h.slotSize = kSlotSize;
    h.version = 1;
    h.fileSize = kFileSize;
    h.slotCount = SlotCountForFileSize(kFileSize);
    h.recordCount = n;
    h.indexStart = kFileSize - n * kIndexRecordSize;
    return h;
}

// Builds a record that holds a single block. The block must be below 2048: the bit set ignores a
// larger index, but slotOffsets is indexed directly.
FileIndexRecord Record(uint8_t id, uint32_t block, uint32_t slot)
{
    FileIndexRecord r;
    r.magic = kIndexRecordMagic;
    r.fileHash.fill(id);
    r.blockSet.Set(block);
    r.slotOffsets[block] = SlotOffset(slot);
    r.storedBlocks = 1;
    return r;
}

std::vector<uint8_t> Area(const std::vector<FileIndexRecord> &records)
{
    std::vector<uint8_t> area(records.size() * kIndexRecordSize);
    EncodeIndexArea(records, area.data(), area.size());
    return area;
}

TEST(PageFileIndex, KeepsSoundRecordsAndSkipsTheRest)
{
    // Of these seven, records 0, 1 and 5 load, 3, 4 and 6 are skipped, and 2 repeats the hash of
    // record 0.
    std::vector<FileIndexRecord> records = {Record(1, 0, 0), Record(2, 5, 1),    Record(1, 3, 2), Record(3, 1, 3),
                                            Record(4, 2, 4), Record(5, 2047, 5), Record(6, 0, 6)};
    records[3].magic[0] = 'J';                       // bad magic
    records[4].slotOffsets[2] = SlotOffset(4) + 16;  // not a slot start
    records[6].slotOffsets[0] = SlotOffset(7);       // past the last slot
    records[5].storedBlocks = 999;                   // recomputed, not trusted
    records[5].slotOffsets[7] = 0xDEAD;              // offset of a block not in the set
    const PageFileHeader h = HeaderWithRecords(uint32_t(records.size()));
    const std::vector<uint8_t> area = Area(records);

    std::vector<FileIndexRecord> out;
    const IndexLoadResult r = DecodeIndexArea(h, area.data(), area.size(), out);
    EXPECT_EQ(3u, r.loaded);
    EXPECT_EQ(3u, r.skipped);
    EXPECT_EQ(1u, r.duplicates);  // the second record of hash 1
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(1, out[0].fileHash[0]);
    EXPECT_TRUE(out[0].blockSet.Test(0));  // the first record of hash 1 wins
    EXPECT_FALSE(out[0].blockSet.Test(3));
    EXPECT_EQ(2, out[1].fileHash[0]);
    EXPECT_EQ(5, out[2].fileHash[0]);
    EXPECT_EQ(1u, out[2].storedBlocks);
    // The stray 0xDEAD is cleared on loading, because block 7 is not in the set.
    EXPECT_EQ(0u, out[2].slotOffsets[7]);
    // The rule that later reads rely on: a block in the set of a loaded record has an offset where
    // a slot starts.
    for (const FileIndexRecord &rec : out)
        for (uint32_t i = 0; i < kMaxBlocks; ++i)
            if (rec.blockSet.Test(i))
                EXPECT_TRUE(IsSlotStart(h, rec.slotOffsets[i]));
}

TEST(PageFileIndex, NothingIsReadWhenTheHeaderAndAreaDisagree)
{
    const std::vector<uint8_t> area = Area({Record(1, 0, 0), Record(2, 0, 1)});
    std::vector<FileIndexRecord> out;

    // This header agrees with itself, but its three records need 28500 bytes and the area has
    // 19000.
    PageFileHeader more = HeaderWithRecords(3);  // claims more records than the area holds
    EXPECT_EQ(0u, DecodeIndexArea(more, area.data(), area.size(), out).loaded);
    PageFileHeader tooMany = HeaderWithRecords(442);
    EXPECT_EQ(0u, DecodeIndexArea(tooMany, area.data(), area.size(), out).loaded);
    // Two records from the shifted start would end 4 bytes past the end of the file.
    PageFileHeader shifted = HeaderWithRecords(2);
    shifted.indexStart += 4;
    EXPECT_EQ(0u, DecodeIndexArea(shifted, area.data(), area.size(), out).loaded);
    EXPECT_EQ(0u, DecodeIndexArea(HeaderWithRecords(2), nullptr, area.size(), out).loaded);
    EXPECT_TRUE(out.empty());

    // The same bytes load once header and area agree, so the refusals above came from the header
    // or the null pointer and not from the records.
    EXPECT_EQ(2u, DecodeIndexArea(HeaderWithRecords(2), area.data(), area.size(), out).loaded);
}

TEST(PageFileIndex, SlotHeaderMustNameTheBlock)
{
    Hash20 h;
    h.fill(9);
    const SlotHeader good = MakeSlotHeader(1, Hash20{}, h, 12, 100000000);
    EXPECT_TRUE(SlotHeaderHolds(good, h, 12));
    EXPECT_FALSE(SlotHeaderHolds(good, h, 13));
    // The last byte differs, so a comparison that stopped before the end of the hash would be
    // caught.
    Hash20 other = h;
    other[19] ^= 1;
    EXPECT_FALSE(SlotHeaderHolds(good, other, 12));

    // Each variant starts again from the good header, so one changed field alone causes the
    // refusal.
    SlotHeader s = good;
    s.zero16 = 1;
    EXPECT_FALSE(SlotHeaderHolds(s, h, 12));
    s = good;
    s.headerLength = 1617;
    EXPECT_FALSE(SlotHeaderHolds(s, h, 12));
    s = good;
    s.nominalBlockSize = 4096;
    EXPECT_FALSE(SlotHeaderHolds(s, h, 12));
    s = good;
    s.magic[3] = 0;
    EXPECT_FALSE(SlotHeaderHolds(s, h, 12));
    s = good;
    // The header and the question agree on 2048 here, but block numbers end at 2047, so agreement
    // is not enough.
    s.blockNumber = 2048;
    EXPECT_FALSE(SlotHeaderHolds(s, h, 2048));
}

}  // namespace
}  // namespace quillon

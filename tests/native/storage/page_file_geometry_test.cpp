// Size table, slot geometry and the structural header check.
#include <gtest/gtest.h>

#include "storage/page_file_geometry.h"

namespace quillon {
namespace {

// Above 1 GiB free the file takes half the free space, capped at 1 GiB; above 200 MiB it takes a
// fifth; above 20 MiB it is fixed at 20 MiB. Each limit is exclusive, so exactly 20971520 free
// bytes give no file. A file of that size has 16777216 bytes before its index area, which hold 7
// slots of 2098768 bytes.
TEST(PageFileGeometry, SizeTableAndSlotCounts)
{
    struct Case {
        uint64_t freeBytes;
        uint32_t size;
        uint32_t slots;
    } cases[] = {
        {30ull << 30, 1073741824u, 509},
        {2147483649ull, 1073741824u, 509},
        {2147483648ull, 1073741824u, 509},  // F / 2 at exactly 2 GiB
        {1610612736ull, 805306368u, 381},
        {1073741825ull, 536870912u, 253},
        {1073741824ull, 214748364u, 100},  // 0.2 F truncated
        {524288000ull, 104857600u, 47},
        {209715201ull, 41943040u, 17},
        {209715200ull, 20971520u, 7},
        {20971521ull, 20971520u, 7},
        {20971520ull, 0u, 0},
        {0ull, 0u, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.size, PageFileSizeForFreeBytes(c.freeBytes)) << c.freeBytes;
        EXPECT_EQ(c.slots, SlotCountForFileSize(c.size)) << c.freeBytes;
    }
}

TEST(PageFileGeometry, OneGibibyteFile)
{
    EXPECT_EQ(1836u, SlotOffset(0));
    EXPECT_EQ(1836u + 508u * 2098768u, SlotOffset(508));
    // The index area starts at 1069547520; the slots end at most 1836 bytes
    // into it, and one more slot would not fit.
    EXPECT_EQ(1069547520u, 1073741824u - kIndexAreaSize);
    // Slot 508 ends where slot 509 would start, at 1068274748.
    EXPECT_LE(SlotOffset(509), 1069547520u + 1836u);
    EXPECT_GT(SlotOffset(510), 1069547520u + 1836u);
}

// Builds a header whose fields agree with each other, so a test can break one rule at a time.
// Records are packed against the end of the file, and without records the index start is 0.
PageFileHeader ValidHeader(uint32_t fileSize, uint32_t records)
{
    PageFileHeader h;
    h.magic = kPageFileMagic;
    h.headerLength = kPageFileHeaderSize;
    h.slotSize = kSlotSize;
    h.version = 1;
    h.fileSize = fileSize;
    h.slotCount = SlotCountForFileSize(fileSize);
    h.recordCount = records;
    h.indexStart = records ? fileSize - records * kIndexRecordSize : 0;
    return h;
}

TEST(PageFileGeometry, HeaderLayoutCheck)
{
    EXPECT_TRUE(HeaderLayoutValid(ValidHeader(20971520, 0)));
    // 441 records of 9500 bytes take 4189500 of the 4194304 bytes in the index area; one more
    // would not fit.
    EXPECT_TRUE(HeaderLayoutValid(ValidHeader(20971520, 441)));
    PageFileHeader lastGone = ValidHeader(20971520, 0);
    lastGone.indexStart = 20971520;  // after the last record disappeared
    EXPECT_TRUE(HeaderLayoutValid(lastGone));

    struct Breakage {
        const char *what;
        void (*apply)(PageFileHeader &);
    } breakages[] = {
        {"magic", [](PageFileHeader &h) { h.magic[1] = 'X'; }},
        {"header length", [](PageFileHeader &h) { h.headerLength = 1835; }},
        {"slot size", [](PageFileHeader &h) { h.slotSize = kSlotSize + 1; }},
        {"version 0", [](PageFileHeader &h) { h.version = 0; }},
        {"slot count", [](PageFileHeader &h) { h.slotCount = 8; }},
        {"no slot fits",
         [](PageFileHeader &h) {
             // The slot count of 0 is right for this size, so the header is refused for having no
             // slot at all.
             h.fileSize = kIndexAreaSize + 100;
             h.slotCount = 0;
         }},
        {"record count above 441",
         [](PageFileHeader &h) {
             h.recordCount = 442;
             // The start agrees with 442 records, which leaves the record limit as the only broken
             // rule.
             h.indexStart = h.fileSize - 442 * 9500;
         }},
        {"index start off",
         [](PageFileHeader &h) {
             h.recordCount = 2;
             // Two records need 19000 bytes, but this start leaves room for one.
             h.indexStart = h.fileSize - 9500;
         }},
        {"index start without record", [](PageFileHeader &h) { h.indexStart = 5; }},
    };
    for (const Breakage &b : breakages) {
        // Every breakage starts from a fresh valid header, so none can hide another.
        PageFileHeader h = ValidHeader(20971520, 0);
        b.apply(h);
        EXPECT_FALSE(HeaderLayoutValid(h)) << b.what;
    }
}

TEST(PageFileGeometry, SlotStarts)
{
    const PageFileHeader h = ValidHeader(20971520, 1);  // 7 slots
    // A slot start must be 1836 plus a whole number of slot sizes, with a slot number below the
    // header's count.
    EXPECT_TRUE(IsSlotStart(h, 1836));
    EXPECT_TRUE(IsSlotStart(h, SlotOffset(6)));
    EXPECT_FALSE(IsSlotStart(h, SlotOffset(7)));  // past the last slot
    EXPECT_FALSE(IsSlotStart(h, 0));
    EXPECT_FALSE(IsSlotStart(h, 1835));
    EXPECT_FALSE(IsSlotStart(h, 1837));
    EXPECT_FALSE(IsSlotStart(h, SlotOffset(3) + 1616));
    EXPECT_FALSE(IsSlotStart(h, 0xFFFFFFFF));
    // The index size follows the record count: one record uses 9500 bytes.
    EXPECT_EQ(9500u, IndexBytesInUse(h));
    EXPECT_EQ(0u, IndexBytesInUse(ValidHeader(20971520, 0)));
}

}  // namespace
}  // namespace quillon

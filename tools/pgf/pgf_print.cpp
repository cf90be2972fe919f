/*
 * Writes a loaded page file image as text to a C stream, without changing the image. Slots are
 * listed in ring order, each looked up by number to see whether the index refers to it; records
 * follow index order, with a row picture of their blocks. The pictures show whatever states the
 * image holds at that moment, so a block check has to run before PrintRecords if its results are
 * to appear.
 */
#include "tools/pgf/pgf_print.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "storage/page_file_layout.h"

namespace quillon {
namespace pgf {

namespace {

constexpr uint32_t kPictureWidth = 64;

// kIndexed and kGood share '#', so the character alone does not say that the bytes were checked.
// The legend in PrintRecords adds "and sound" when they were.
char StateChar(BlockState s)
{
    switch (s) {
    case BlockState::kIndexed:
    case BlockState::kGood:
        return '#';
    case BlockState::kBad:
        return 'X';
    case BlockState::kStale:
        return 'S';
    case BlockState::kUnchecked:
        return '?';
    }
    return '?';
}

// Blocks to draw for a record: its block count, widened to its last stored block.
uint32_t PictureLength(const FileIndexRecord &r)
{
    // A block count above kMaxBlocks is taken as 0, which leaves the length to the stored blocks
    // alone.
    uint32_t n = r.blockCount <= kMaxBlocks ? r.blockCount : 0;
    // b is one past the block tested: a count of 10 with block 12 stored stops at b = 13 and gives
    // 13 characters. PrintRecords writes to picture[block] with no bounds test, so the length must
    // cover the last stored block.
    for (uint32_t b = kMaxBlocks; b > n; --b)
        if (r.blockSet.Test(b - 1)) {
            n = b;
            break;
        }
    return n;
}

}  // namespace

std::string TimeText(uint32_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    const std::tm *tm = std::gmtime(&t);
    // A time that cannot be converted is shown as the plain number of seconds.
    if (!tm)
        return std::to_string(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", tm);
    return text;
}

void PrintHeader(std::FILE *out, const PageFileImage &image)
{
    const PageFileHeader &h = image.header;
    std::fprintf(out, "page file %s\n", image.path.c_str());
    std::fprintf(out, "  size           %u bytes (%llu on disk)\n", h.fileSize, (unsigned long long)image.diskSize);
    std::fprintf(out, "  slots          %u of %u bytes\n", h.slotCount, h.slotSize);
    // The counter gives both figures: 10 writes into 4 slots make slot 2 the next and 2 full
    // rounds. A slot count of 0 prints zeros instead of dividing.
    std::fprintf(out, "  write counter  %u (next slot %u, ring gone round %u times)\n", h.writeCounter,
                 h.slotCount ? h.writeCounter % h.slotCount : 0, h.slotCount ? h.writeCounter / h.slotCount : 0);
    std::fprintf(out, "  records        %u of at most %u, index start %u\n", h.recordCount, kMaxIndexRecords,
                 h.indexStart);
    std::fprintf(out, "  created        %s\n", TimeText(h.createTime).c_str());
    std::fprintf(out, "  last store     %s\n", TimeText(h.lastStoreTime).c_str());
    std::fprintf(out, "  created as     %s\n", h.PathText().c_str());
    std::fprintf(out, "  version        %u\n", h.version);
    if (image.neverStored)
        std::fprintf(out, "  header CRC     none yet: no block was ever stored (the library makes such a file anew)\n");
    else
        std::fprintf(out, "  header CRC     0x%08X (matches)\n", h.crc);
}

void PrintSlots(std::FILE *out, const PageFileImage &image)
{
    const PageFileHeader &h = image.header;
    // Holds pointers into image.blocks, null where no index entry fits the slot. Stale entries are
    // left out, because their slot holds something else and would wrongly pass as indexed.
    std::vector<const IndexedBlock *> bySlot(image.slots.size(), nullptr);
    for (const IndexedBlock &ib : image.blocks)
        if (ib.state != BlockState::kStale)
            bySlot[ib.slot] = &ib;
    const uint32_t next = h.slotCount ? h.writeCounter % h.slotCount : 0;
    std::fprintf(out, "\nslot ring ('>' marks the next slot written)\n");
    for (const SlotView &s : image.slots) {
        std::fprintf(out, "%c %4u  0x%08X  ", s.index == next ? '>' : ' ', s.index, s.offset);
        if (!s.readable) {
            std::fprintf(out, "(unreadable)\n");
        } else if (!s.valid) {
            // Until the first round is complete, only slots below the counter have been written.
            // With 4 slots and a counter of 2, slots 0 and 1 are written and 2 and 3 are not; from
            // 4 on, all are.
            const bool written = h.writeCounter >= h.slotCount || s.index < h.writeCounter;
            std::fprintf(out, written ? "(no valid slot header)\n" : "(never written)\n");
        } else {
            const bool byHash = s.header.blockCheckHash != Hash20{};
            std::fprintf(out, "%s block %u, stored %s, checked by %s%s\n", ContentIdOfHash(s.header.fileHash).c_str(),
                         s.header.blockNumber, TimeText(s.header.storeTime).c_str(), byHash ? "hash" : "CRC",
                         bySlot[s.index] ? "" : " (not in the index)");
        }
    }
}

void PrintRecords(std::FILE *out, const PageFileImage &image, bool verified)
{
    std::fprintf(out, "\nrecords (one character per block: '.' not stored, '#' stored%s, 'S' stale slot entry",
                 verified ? " and sound" : "");
    if (verified)
        std::fprintf(out, ", 'X' bad, '?' not checked");
    std::fprintf(out, ")\n");
    // Carried over from record to record, so the block list is walked once in all.
    size_t next = 0;
    for (uint32_t r = 0; r < image.records.size(); ++r) {
        const FileIndexRecord &record = image.records[r];
        std::vector<char> picture(PictureLength(record), '.');
        for (; next < image.blocks.size() && image.blocks[next].record == r; ++next)
            picture[image.blocks[next].block] = StateChar(image.blocks[next].state);
        std::fprintf(out, "  %s  %u of %u blocks stored\n", ContentIdOfHash(record.fileHash).c_str(),
                     record.storedBlocks, record.blockCount);
        // The length is capped at the array's size, so a text that fills it without a terminator
        // is not read past its end.
        const std::string header(record.headerText.data(), strnlen(record.headerText.data(), record.headerText.size()));
        if (!header.empty())
            std::fprintf(out, "    block-info header: %s\n", header.c_str());
        for (uint32_t at = 0; at < picture.size(); at += kPictureWidth) {
            // The last row may be short: 100 blocks give a row of 64 at 0 and one of 36 at 64. The
            // picture has no terminator, so the precision in the format bounds each row.
            const uint32_t n = std::min<uint32_t>(kPictureWidth, uint32_t(picture.size()) - at);
            std::fprintf(out, "    %5u  %.*s\n", at, int(n), picture.data() + at);
        }
    }
    if (image.records.empty())
        std::fprintf(out, "  (none)\n");
}

void PrintVerifyCounts(std::FILE *out, const VerifyCounts &counts)
{
    std::fprintf(out, "\nverified: %u sound, %u bad, %u not checked\n", counts.good, counts.bad, counts.unchecked);
}

void PrintProblems(std::FILE *out, const PageFileImage &image)
{
    // Blocks that could not be checked for want of a check value add no problem, so "sound" can
    // appear beside a count of unchecked ones.
    if (image.problems.empty()) {
        std::fprintf(out, "\nsound\n");
        return;
    }
    std::fprintf(out, "\n%u problem(s):\n", unsigned(image.problems.size()));
    for (const std::string &p : image.problems)
        std::fprintf(out, "  %s\n", p.c_str());
}

}  // namespace pgf
}  // namespace quillon

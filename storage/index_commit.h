#pragma once
// The order in which a store writes the index records and the header, so that a
// process ended after any one of these writes leaves an index that still holds
// every record (in the version before or after the store) and nothing but records.
//
// Records sit at index start + k * 9500, and the index start follows the record
// count, so a store that adds or removes a record moves others. The header on
// disk says which window of the file is the index: while a store writes, the
// header of the wider of the old and the new window is on disk, and every record
// is overwritten only after its new copy is written. Records that move down (or
// are new, or stay) are written lowest first, records that move up highest first.
// The header goes last when the index shrinks or keeps its size; when it grows,
// right after the records that lie below the old window.
#include <cstdint>
#include <vector>

namespace quillon {

constexpr uint32_t kCommitHeader = 0xFFFFFFFF;

struct IndexCommitStep {
    uint32_t record;  // position in the new list, or kCommitHeader
    uint32_t offset;  // file offset the record goes to (0 for the header)
};

// oldOffsets[q]: the file offset of record q of the new list in the index on
// disk, or 0 for a record that is not there (new). oldStart: the index start on
// disk, the file size when it holds no record; newStart likewise for the new
// list (file size - count * 9500). Records are new only at the end of the list.
std::vector<IndexCommitStep> PlanIndexCommit(const std::vector<uint32_t> &oldOffsets, uint32_t oldStart,
                                             uint32_t newStart);

}  // namespace quillon

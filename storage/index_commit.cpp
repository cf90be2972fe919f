/*
 * Plans the writes without doing any: an upward pass takes records that move down, stay or are
 * new, a downward pass takes those that move up, and the header is then put in its place.
 */
#include "storage/index_commit.h"

#include "storage/page_file_layout.h"

namespace quillon {

std::vector<IndexCommitStep> PlanIndexCommit(const std::vector<uint32_t> &oldOffsets, uint32_t oldStart,
                                             uint32_t newStart)
{
    const uint32_t n = uint32_t(oldOffsets.size());
    std::vector<IndexCommitStep> steps;
    steps.reserve(n + 1);
    size_t belowOldWindow = 0;
    for (uint32_t q = 0; q < n; ++q) {
        const uint32_t to = newStart + q * kIndexRecordSize;
        if (oldOffsets[q] == 0 || to <= oldOffsets[q]) {
            steps.push_back({q, to});
            if (to < oldStart)
                ++belowOldWindow;
        }
    }
    for (uint32_t q = n; q-- > 0;) {
        const uint32_t to = newStart + q * kIndexRecordSize;
        if (oldOffsets[q] != 0 && to > oldOffsets[q])
            steps.push_back({q, to});
    }
    // Records below the old window come first in the list above (lowest first).
    const IndexCommitStep header = {kCommitHeader, 0};
    // A 50000-byte file growing from 2 to 3 records moves its start from 31000 to 21500: record 0
    // goes to 21500, then the header, then records 1 and 2.
    if (newStart < oldStart)
        steps.insert(steps.begin() + long(belowOldWindow), header);
    else
        steps.push_back(header);
    return steps;
}

}  // namespace quillon

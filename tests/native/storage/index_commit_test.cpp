// The order of a store's index and header writes: whatever write a process is
// ended after, the index on disk still holds every record that survives the
// store, in its version before or after the store, and never an old copy left
// outside the index or a record of another window. Every shape of index up to
// six positions: records kept, removed or unreadable, one appended or not, old
// copies of every record below the index.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "storage/index_commit.h"
#include "storage/page_file_layout.h"

namespace quillon {
namespace {

constexpr uint32_t kFileSize = 20971520;

enum class Version { kGarbage, kStale, kOld, kNew };
struct Copy {
    int id;
    Version version;
};

uint32_t Start(uint32_t count)
{
    return kFileSize - count * kIndexRecordSize;
}

// The records a load finds: the header's window read from its start, first copy
// of each id only, garbage skipped.
std::map<int, Version> Load(const std::map<uint32_t, Copy> &disk, uint32_t count)
{
    std::map<int, Version> loaded;
    for (uint32_t k = 0; k < count; ++k) {
        auto it = disk.find(Start(count) + k * kIndexRecordSize);
        if (it == disk.end() || it->second.version == Version::kGarbage)
            continue;
        loaded.emplace(it->second.id, it->second.version);
    }
    return loaded;
}

TEST(IndexCommit, EveryRecordSurvivesAProcessEndedAfterAnyWrite)
{
    int cases = 0;
    for (uint32_t n = 0; n <= 6; ++n) {
        uint32_t shapes = 1;
        for (uint32_t k = 0; k < n; ++k)
            shapes *= 3;
        for (uint32_t shape = 0; shape < shapes; ++shape) {
            for (bool append : {false, true}) {
                // Old index: position k holds record k, kept (0), removed (1) or
                // unreadable (2); old copies of all records lie below it.
                std::map<uint32_t, Copy> disk;
                std::vector<int> kept;
                std::set<int> removed;
                uint32_t s = shape;
                for (uint32_t k = 0; k < n; ++k, s /= 3) {
                    const uint32_t at = Start(n) + k * kIndexRecordSize;
                    const int id = int(k) + 1;
                    disk[at] = {id, s % 3 == 2 ? Version::kGarbage : Version::kOld};
                    if (s % 3 == 0)
                        kept.push_back(id);
                    else if (s % 3 == 1)
                        removed.insert(id);
                }
                // Old copies of records 1 and 2 just below the index, as a
                // larger index left them.
                disk[Start(n + 1)] = {1, Version::kStale};
                disk[Start(n + 2)] = {2, Version::kStale};

                std::vector<int> list = kept;
                if (append)
                    list.push_back(100);
                std::vector<uint32_t> oldOffsets;
                for (int id : list) {
                    uint32_t at = 0;
                    if (id != 100)
                        at = Start(n) + uint32_t(id - 1) * kIndexRecordSize;
                    oldOffsets.push_back(at);
                }
                const uint32_t count = uint32_t(list.size());
                const std::vector<IndexCommitStep> plan =
                    PlanIndexCommit(oldOffsets, n ? Start(n) : kFileSize, count ? Start(count) : kFileSize);
                ASSERT_EQ(list.size() + 1, plan.size());

                uint32_t headerCount = n;
                for (size_t done = 0; done <= plan.size(); ++done) {
                    SCOPED_TRACE(testing::Message() << "n " << n << " shape " << shape << " append " << append
                                                    << " after " << done << " writes");
                    const std::map<int, Version> loaded = Load(disk, headerCount);
                    for (int id : list) {
                        auto it = loaded.find(id);
                        if (id == 100) {
                            EXPECT_TRUE(it == loaded.end() || it->second == Version::kNew);
                            continue;
                        }
                        ASSERT_TRUE(it != loaded.end()) << "record " << id << " lost";
                        EXPECT_TRUE(it->second == Version::kOld || it->second == Version::kNew);
                    }
                    for (const auto &r : loaded) {
                        EXPECT_NE(Version::kStale, r.second) << "old copy " << r.first << " came back";
                        if (removed.count(r.first)) {
                            EXPECT_EQ(n, headerCount) << "a removed record in the new index";
                        }
                    }
                    if (done == plan.size())
                        break;
                    const IndexCommitStep &step = plan[done];
                    if (step.record == kCommitHeader) {
                        headerCount = count;
                    } else {
                        ASSERT_LT(step.record, list.size());
                        EXPECT_EQ(Start(count) + step.record * kIndexRecordSize, step.offset);
                        disk[step.offset] = {list[step.record], Version::kNew};
                    }
                }
                // Done: exactly the new list, in its order and new versions.
                EXPECT_EQ(count, headerCount);
                for (uint32_t q = 0; q < count; ++q) {
                    const Copy &c = disk[Start(count) + q * kIndexRecordSize];
                    EXPECT_EQ(list[q], c.id);
                    EXPECT_EQ(Version::kNew, c.version);
                }
                ++cases;
            }
        }
    }
    EXPECT_EQ(2 * (1 + 3 + 9 + 27 + 81 + 243 + 729), cases);
}

TEST(IndexCommit, HeaderGoesAfterTheRecordsBelowTheOldIndexWhenItGrows)
{
    // Two records and one appended: the first moves below the old index, and the
    // header follows it at once.
    const std::vector<IndexCommitStep> grow =
        PlanIndexCommit({Start(2), Start(2) + kIndexRecordSize, 0}, Start(2), Start(3));
    ASSERT_EQ(4u, grow.size());
    EXPECT_EQ(0u, grow[0].record);
    EXPECT_EQ(Start(3), grow[0].offset);
    EXPECT_EQ(kCommitHeader, grow[1].record);
    EXPECT_EQ(1u, grow[2].record);
    EXPECT_EQ(2u, grow[3].record);
    // The first of three removed: the others stay put; the header comes last.
    const std::vector<IndexCommitStep> shrink =
        PlanIndexCommit({Start(3) + kIndexRecordSize, Start(3) + 2 * kIndexRecordSize}, Start(3), Start(2));
    ASSERT_EQ(3u, shrink.size());
    EXPECT_EQ(kCommitHeader, shrink[2].record);
    // The last of three removed: the two before it move up, highest first.
    const std::vector<IndexCommitStep> up =
        PlanIndexCommit({Start(3), Start(3) + kIndexRecordSize}, Start(3), Start(2));
    ASSERT_EQ(3u, up.size());
    EXPECT_EQ(1u, up[0].record);
    EXPECT_EQ(0u, up[1].record);
    EXPECT_EQ(kCommitHeader, up[2].record);
    // A first record in an empty page file.
    const std::vector<IndexCommitStep> first = PlanIndexCommit({0}, kFileSize, Start(1));
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ(0u, first[0].record);
    EXPECT_EQ(kCommitHeader, first[1].record);
}

}  // namespace
}  // namespace quillon

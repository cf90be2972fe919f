// The lock-order check: a take against the ranks is reported with both locks'
// names (and, with no handler set, ends the process); re-entries and takes in
// order are not.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/lock_order.h"
#include "storage/write_protect_event.h"
#include "threads/lock.h"

using namespace quillon;

#ifdef QUILLON_LOCK_ORDER_CHECK

namespace {

std::vector<std::string> g_reports;
void Record(const char *held, const char *taken)
{
    g_reports.push_back(std::string(taken) + " under " + held);
}

// Sets the recording handler for a test's lifetime.
class LockOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_reports.clear();
        previous_ = SetLockOrderHandler(Record);
    }
    void TearDown() override
    {
        SetLockOrderHandler(previous_);
        EXPECT_EQ(LockOrderHeldCount(), 0u) << "every take was given back";
    }
    LockOrderHandler previous_ = nullptr;
    CLock outer_{kRankRecordPosition, "outer"};
    CLock middle_{kRankPageFileSet, "middle"};
    CLock inner_{kRankBlockManager, "inner"};
    CLock leaf_{kRankLeaf, "leaf"};
};

}  // namespace

TEST_F(LockOrder, TakesInOrderAndReentriesAreNotReported)
{
    {
        CLockGuard a(outer_);
        CLockGuard b(middle_);
        CLockGuard c(inner_);
        CLockGuard d(leaf_);
        CLockGuard again(outer_);  // re-entered under inner locks: it never waits
        CLockGuard againInner(inner_);
    }
    {
        CLockGuard skip(outer_);  // a rank may be skipped
        CLockGuard c(inner_);
    }
    EXPECT_TRUE(g_reports.empty()) << g_reports.front();
}

TEST_F(LockOrder, TakesAgainstTheOrderAreReportedWithBothNames)
{
    struct Case {
        CLock *first;
        CLock *second;
        const char *report;
    };
    CLock twin{kRankBlockManager, "twin"};
    const Case cases[] = {
        {&inner_, &outer_, "outer under inner"},
        {&middle_, &outer_, "outer under middle"},
        {&inner_, &twin, "twin under inner"},  // one rank, two locks: no order between them
        {&leaf_, &inner_, "inner under leaf"},
    };
    for (const Case &c : cases) {
        g_reports.clear();
        {
            CLockGuard first(*c.first);
            CLockGuard second(*c.second);
        }
        ASSERT_EQ(g_reports.size(), 1u) << c.report;
        EXPECT_EQ(g_reports[0], c.report);
    }
}

TEST_F(LockOrder, TheHighestHeldRankIsNotEnoughAnInnerOneCountsToo)
{
    CLockGuard a(outer_);
    CLockGuard c(inner_);
    CLockGuard b(middle_);  // below outer but above inner
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], "middle under inner");
}

TEST_F(LockOrder, ReleasesOutOfTurnLeaveTheRestHeld)
{
    outer_.Enter();
    middle_.Enter();
    outer_.Leave();
    EXPECT_EQ(LockOrderHeldCount(), 1u);
    {
        CLockGuard c(inner_);  // still under middle: in order
    }
    middle_.Leave();
    EXPECT_TRUE(g_reports.empty()) << g_reports.front();
}

TEST_F(LockOrder, TablesAndTheWriteEventTakeTheirPlaces)
{
    CTableLock table{kRankLeaf, "table"};
    {
        CLockGuard a(middle_);
        table.EnterShared();
        table.LeaveShared();
    }
    EXPECT_TRUE(g_reports.empty()) << g_reports.front();
    {
        table.EnterExclusive();
        CLockGuard a(inner_);
        table.LeaveExclusive();
    }
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], "inner under table");

    // The machine-wide event ranks outside the page file set's lock: a nested
    // hold under that lock is a re-entry, a first hold under it is not.
    g_reports.clear();
    CWriteProtectEvent event;
    CLock pageFileSet{kRankPageFileSet, "page file set lock"};
    {
        CWriteEventHold hold(event, 5000);
        ASSERT_TRUE(hold.Held());
        CLockGuard set(pageFileSet);
        CWriteEventHold nested(event, 5000);
        EXPECT_TRUE(nested.Held());
    }
    EXPECT_TRUE(g_reports.empty()) << g_reports.front();
    {
        CLockGuard set(pageFileSet);
        CWriteEventHold hold(event, 5000);
        EXPECT_TRUE(hold.Held());
    }
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], "write-protect event under page file set lock");
}

// With no handler the process ends at once, both names on standard error (the
// death test runs the take in a child process).
TEST(LockOrderDeath, ATakeAgainstTheOrderEndsTheProcessNamingBothLocks)
{
    CLock position{kRankRecordPosition, "record position lock"};
    CLock queue{kRankRecordQueue, "record queue lock"};
    EXPECT_DEATH(
        {
            CLockGuard a(position);
            CLockGuard b(queue);
        },
        "took \"record queue lock\" while holding \"record position lock\"");
}

#endif

// The HTTP engine's decisions, without a server: which answers to a Range
// request may be written (and which end the run or are asked again), how a
// Content-Range value is read, and in which order the notices have blocks
// fetched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetch_scheduler.h"
#include "response_check.h"

namespace {

using httpengine::CheckRangeHead;
using httpengine::FetchScheduler;
using httpengine::ParseContentRange;
using httpengine::ResponseHead;
using httpengine::Validators;
using httpengine::Verdict;

const uint32_t kBlock = FetchScheduler::kBlock;
const uint32_t kNone = FetchScheduler::kNone;

TEST(HttpContentRange, ParsesTheFormAndRefusesEverythingElse)
{
    struct Case {
        const char *value;
        bool ok;
        uint64_t first, last, total;
    };
    const uint64_t kU = ResponseHead::kUnknown;
    const Case cases[] = {
        {"bytes 0-99/100", true, 0, 99, 100},
        {"bytes 2097152-4194303/5000000", true, 2097152, 4194303, 5000000},
        {"bytes 7-7/8", true, 7, 7, 8},
        {" bytes 1-2/3  ", true, 1, 2, 3},
        {"bytes 0-99/*", true, 0, 99, kU},
        {"bytes 5-4/10", false, 0, 0, 0},    // last before first
        {"bytes=0-99/100", false, 0, 0, 0},  // the request's form, not the answer's
        {"bytes 0-99", false, 0, 0, 0},
        {"bytes -99/100", false, 0, 0, 0},
        {"bytes 0-/100", false, 0, 0, 0},
        {"bytes 0-99/100x", false, 0, 0, 0},
        {"bytes 0-99/", false, 0, 0, 0},
        {"bytes 99999999999999999999-1/2", false, 0, 0, 0},  // past 64 bits
        {"", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ResponseHead head;
        EXPECT_EQ(ParseContentRange(c.value, head), c.ok);
        EXPECT_EQ(head.hasContentRange, c.ok);
        if (c.ok) {
            EXPECT_EQ(head.rangeFirst, c.first);
            EXPECT_EQ(head.rangeLast, c.last);
            EXPECT_EQ(head.rangeTotal, c.total);
        }
    }
}

// The answer to "Range: bytes=2097152-4194303" of a file of 5 MiB + 7.
TEST(HttpRangeAnswer, OnlyTheExactPartialAnswerIsWrittenAndPassingFaultsAreAskedAgain)
{
    const uint32_t size = 5u * 1048576u + 7u, offset = kBlock, length = kBlock;
    auto good = [&] {
        ResponseHead h;
        h.status = 206;
        h.contentLength = length;
        h.hasContentRange = true;
        h.rangeFirst = offset;
        h.rangeLast = offset + length - 1;
        h.rangeTotal = size;
        h.etag = "\"abc\"";
        return h;
    };
    struct Case {
        const char *name;
        ResponseHead head;
        Verdict verdict;
        const char *says;
    };
    std::vector<Case> cases;
    cases.push_back({"exact 206", good(), Verdict::kAccept, ""});
    ResponseHead h = good();
    h.rangeTotal = ResponseHead::kUnknown;
    cases.push_back({"total unknown (*)", h, Verdict::kAccept, ""});
    h = good();
    h.contentLength = ResponseHead::kUnknown;
    cases.push_back({"no Content-Length", h, Verdict::kAccept, ""});
    h = good();
    h.status = 200;
    cases.push_back({"200: ranges ignored", h, Verdict::kFatal, "ignores Range"});
    for (unsigned status : {404u, 410u}) {
        h = good();
        h.status = status;
        cases.push_back({"gone", h, Verdict::kFatal, "not on the server"});
    }
    h = good();
    h.status = 416;
    cases.push_back({"416", h, Verdict::kFatal, "shorter"});
    for (unsigned status : {500u, 502u, 503u, 408u, 429u}) {
        h = good();
        h.status = status;
        cases.push_back({"passing fault", h, Verdict::kRetry, "answered"});
    }
    for (unsigned status : {302u, 204u, 403u}) {
        h = good();
        h.status = status;
        cases.push_back({"other status", h, Verdict::kFatal, "with"});
    }
    h = good();
    h.hasContentRange = false;
    cases.push_back({"206 without Content-Range", h, Verdict::kFatal, "no valid Content-Range"});
    h = good();
    h.rangeFirst += 1;
    cases.push_back({"first byte one late", h, Verdict::kFatal, "sent bytes 2097153-4194303"});
    h = good();
    h.rangeFirst -= 1;
    cases.push_back({"first byte one early", h, Verdict::kFatal, "sent bytes"});
    h = good();
    h.rangeLast += 1;
    cases.push_back({"last byte one late", h, Verdict::kFatal, "sent bytes"});
    h = good();
    h.rangeLast -= 1;
    cases.push_back({"last byte one early", h, Verdict::kFatal, "sent bytes"});
    h = good();
    h.rangeTotal = size + 1;
    cases.push_back({"another total", h, Verdict::kFatal, "block-info file says"});
    h = good();
    h.contentLength = length - 1;
    cases.push_back({"short body", h, Verdict::kFatal, "bytes, not"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Validators seen;
        std::string why;
        EXPECT_EQ(CheckRangeHead(c.head, offset, length, size, seen, why), c.verdict) << why;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        // Only an accepted answer sets the validators later answers must match.
        EXPECT_EQ(seen.seen, c.verdict == Verdict::kAccept);
    }
}

TEST(HttpRangeAnswer, TheLastShortBlockIsAskedForToTheEnd)
{
    const uint32_t size = 2u * kBlock + 7u;
    ResponseHead h;
    ASSERT_TRUE(ParseContentRange("bytes 4194304-4194310/4194311", h));
    h.status = 206;
    h.contentLength = 7;
    Validators seen;
    std::string why;
    EXPECT_EQ(CheckRangeHead(h, 2 * kBlock, 7, size, seen, why), Verdict::kAccept) << why;
    EXPECT_EQ(CheckRangeHead(h, 2 * kBlock, 8, size, seen, why), Verdict::kFatal);
}

TEST(HttpRangeAnswer, AChangedValidatorBetweenRequestsEndsTheRun)
{
    const uint32_t size = 3u * kBlock;
    auto answer = [&](uint32_t block, const char *etag, const char *lastModified) {
        ResponseHead h;
        h.status = 206;
        h.contentLength = kBlock;
        h.hasContentRange = true;
        h.rangeFirst = block * kBlock;
        h.rangeLast = (block + 1) * kBlock - 1;
        h.rangeTotal = size;
        h.etag = etag;
        h.lastModified = lastModified;
        return h;
    };
    const char *const kDate = "Sat, 02 Jan 2027 16:00:00 GMT";
    const char *const kLater = "Sat, 02 Jan 2027 16:00:01 GMT";
    struct Case {
        const char *name, *etag, *lastModified;
        Verdict verdict;
    };
    const Case cases[] = {
        {"the same", "\"v1\"", kDate, Verdict::kAccept},
        {"ETag changed", "\"v2\"", kDate, Verdict::kFatal},
        {"ETag dropped", "", kDate, Verdict::kFatal},
        {"Last-Modified changed", "\"v1\"", kLater, Verdict::kFatal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Validators seen;
        std::string why;
        ASSERT_EQ(CheckRangeHead(answer(0, "\"v1\"", kDate), 0, kBlock, size, seen, why), Verdict::kAccept) << why;
        EXPECT_EQ(CheckRangeHead(answer(1, c.etag, c.lastModified), kBlock, kBlock, size, seen, why), c.verdict) << why;
        if (c.verdict == Verdict::kFatal) {
            EXPECT_NE(why.find("changed between requests"), std::string::npos) << why;
        }
    }
}

// Takes every block Next hands out until it hands out none.
std::vector<uint32_t> Drain(FetchScheduler &s)
{
    std::vector<uint32_t> order;
    for (uint32_t b = s.Next(); b != kNone; b = s.Next())
        order.push_back(b);
    return order;
}

TEST(HttpFetchOrder, WaitingRangesThenTheReadAheadWindowThenTheRest)
{
    FetchScheduler s(10u * kBlock, 2);
    EXPECT_EQ(s.Blocks(), 10u);
    s.OnPlayPosition(5u * kBlock + 100u);
    // A read waits across the boundary of blocks 7 and 8.
    s.OnWaitNotice(8u * kBlock - 10u, 20u);
    // The wait also moves the play position to block 7: window 7..9.
    EXPECT_EQ(Drain(s), (std::vector<uint32_t>{7, 8, 9, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(s.AllStored());
}

TEST(HttpFetchOrder, TheWindowStartsAtThePlayersBlockAndTheRestGoesOnFromThere)
{
    FetchScheduler s(8u * kBlock + 1u, 3);  // the last block is one byte
    EXPECT_EQ(s.Blocks(), 9u);
    s.OnPlayPosition(4u * kBlock);
    EXPECT_EQ(Drain(s), (std::vector<uint32_t>{4, 5, 6, 7, 8, 0, 1, 2, 3}));
}

TEST(HttpFetchOrder, HeldStoredAndFetchedBlocksAreNeverHandedOutAgainUntilMissing)
{
    FetchScheduler s(6u * kBlock, 1);
    // The page file holds blocks 0 and 3 (bits 7 and 4 of the first byte).
    const uint8_t held[1] = {0x90};
    s.OnHeldBlocks(held, 1, 6);
    EXPECT_EQ(s.HeldCount(), 2u);
    EXPECT_EQ(s.StoredCount(), 2u);
    // A bitmap of another geometry is not this content's: ignored.
    const uint8_t all[1] = {0xFF};
    s.OnHeldBlocks(all, 1, 7);
    EXPECT_EQ(s.StoredCount(), 2u);

    EXPECT_EQ(Drain(s), (std::vector<uint32_t>{1, 2, 4, 5}));
    s.Stored(1);
    s.Stored(2);
    s.Missing(4);  // a failed fetch puts it back
    s.Stored(5);
    EXPECT_EQ(Drain(s), (std::vector<uint32_t>{4}));
    s.Stored(4);
    EXPECT_TRUE(s.AllStored());
    EXPECT_EQ(s.Next(), kNone);

    // A block dropped from the page file is fetched again; a wait for a
    // stored block or one past the end asks for nothing.
    s.OnDropped(3);
    EXPECT_EQ(s.HeldCount(), 1u);
    s.OnWaitNotice(2u * kBlock, 10u);
    s.OnWaitNotice(6u * kBlock, 10u);
    s.OnDropped(6);
    EXPECT_EQ(Drain(s), (std::vector<uint32_t>{3}));
    s.Stored(3);
    EXPECT_TRUE(s.AllStored());
}

}  // namespace

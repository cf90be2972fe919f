/*
 * Judges the answer to a Range request from its status and headers alone. ParseContentRange fills
 * the range fields of a ResponseHead, and CheckRangeHead compares them with what was asked and
 * with the caller's Validators. The same Validators object has to be passed for all requests for
 * one file, as it carries the first accepted answer's values to the later checks.
 */
#include "response_check.h"

#include <cstdlib>

namespace httpengine {

namespace {

bool ParseNumber(const std::string &s, size_t &at, uint64_t &out)
{
    const size_t begin = at;
    uint64_t v = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        // Stops before the next digit could overflow: v may be at most 1844674407370955160, which
        // gives no more than 18446744073709551609. A parsed number can thus never equal kUnknown,
        // which is 18446744073709551615.
        if (v > (~0ull - 9) / 10)
            return false;
        v = v * 10 + static_cast<uint64_t>(s[at] - '0');
        ++at;
    }
    out = v;
    return at > begin;
}

std::string RangeText(uint64_t first, uint64_t last)
{
    return std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

bool ParseContentRange(const std::string &value, ResponseHead &head)
{
    size_t at = 0;
    while (at < value.size() && value[at] == ' ')
        ++at;
    if (value.compare(at, 6, "bytes ") != 0)
        return false;
    at += 6;
    uint64_t first = 0, last = 0, total = ResponseHead::kUnknown;
    // The tests run left to right and move at past each piece, so their order is the grammar. For
    // "bytes 0-99/500" they take 0, the dash, 99 and the slash, leaving 500 for the step below.
    if (!ParseNumber(value, at, first) || at >= value.size() || value[at++] != '-' ||
        !ParseNumber(value, at, last) || at >= value.size() || value[at++] != '/' || last < first)
        return false;
    if (at < value.size() && value[at] == '*')
        ++at;
    else if (!ParseNumber(value, at, total))
        return false;
    while (at < value.size() && value[at] == ' ')
        ++at;
    if (at != value.size())
        return false;
    // head is written only once the whole value has parsed, so a malformed one leaves
    // hasContentRange false and CheckRangeHead refuses the 206.
    head.hasContentRange = true;
    head.rangeFirst = first;
    head.rangeLast = last;
    head.rangeTotal = total;
    return true;
}

Verdict CheckRangeHead(const ResponseHead &head, uint32_t offset, uint32_t length, uint32_t mediaSize,
                       Validators &seen, std::string &why)
{
    // Widened to 64 bits so that a range ending near 4 GB does not wrap; length must be at least
    // 1. Offset 65536 and length 65536 give 131071.
    const uint64_t last = static_cast<uint64_t>(offset) + length - 1;
    const std::string asked = "bytes " + RangeText(offset, last);
    if (head.status == 200) {
        why = "the server ignores Range requests: it answered " + asked + " with 200 and the whole file";
        return Verdict::kFatal;
    }
    if (head.status == 404 || head.status == 410) {
        why = "the media file is not on the server (" + std::to_string(head.status) + ")";
        return Verdict::kFatal;
    }
    if (head.status == 416) {
        why = "the server refuses " + asked + " (416): the file on the server is shorter than the block-info file says";
        return Verdict::kFatal;
    }
    if (head.status == 408 || head.status == 429 || (head.status >= 500 && head.status <= 599)) {
        why = "the server answered " + std::to_string(head.status);
        return Verdict::kRetry;
    }
    if (head.status != 206) {
        why = "the server answered " + asked + " with " + std::to_string(head.status);
        return Verdict::kFatal;
    }
    if (!head.hasContentRange) {
        why = "the server answered " + asked + " with 206 but no valid Content-Range";
        return Verdict::kFatal;
    }
    if (head.rangeFirst != offset || head.rangeLast != last) {
        why = "the server sent bytes " + RangeText(head.rangeFirst, head.rangeLast) + " for " + asked;
        return Verdict::kFatal;
    }
    if (head.rangeTotal != ResponseHead::kUnknown && head.rangeTotal != mediaSize) {
        why = "the file on the server has " + std::to_string(head.rangeTotal) + " bytes, the block-info file says " +
              std::to_string(mediaSize);
        return Verdict::kFatal;
    }
    if (head.contentLength != ResponseHead::kUnknown && head.contentLength != length) {
        why = "the server's answer to " + asked + " has " + std::to_string(head.contentLength) + " bytes, not " +
              std::to_string(length);
        return Verdict::kFatal;
    }
    // A header the server leaves out is an empty string, so an ETag that appears or vanishes
    // between answers also counts as a change.
    if (seen.seen) {
        if (seen.etag != head.etag) {
            why = "the file on the server changed between requests (ETag " + seen.etag + ", now " + head.etag + ")";
            return Verdict::kFatal;
        }
        if (seen.lastModified != head.lastModified) {
            why = "the file on the server changed between requests (Last-Modified " + seen.lastModified + ", now " +
                  head.lastModified + ")";
            return Verdict::kFatal;
        }
    } else {
        // Reached only after the checks above have passed, so a refused or retried answer does not
        // set the values that later ones must match.
        seen.seen = true;
        seen.etag = head.etag;
        seen.lastModified = head.lastModified;
    }
    return Verdict::kAccept;
}

}  // namespace httpengine

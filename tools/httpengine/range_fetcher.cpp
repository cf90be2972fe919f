/*
 * Sends GET requests over WinHTTP and streams each accepted body to a caller's sink in parts of up
 * to 65536 bytes. Get connects on first use, sends the request, reads status and headers into a
 * ResponseHead and lets the check decide before it reads the body. FetchWholeFile takes the same
 * path with its own check and sink to collect a size-limited file in memory. The session is held
 * by reference, so it must be open and outlive the fetcher.
 */
#include "range_fetcher.h"

#include <cwchar>

namespace httpengine {

namespace {

// Closes the request on every return path of Get, including a refused head whose body is left
// unread.
struct RequestHandle {
    HINTERNET h = nullptr;
    ~RequestHandle()
    {
        if (h)
            WinHttpCloseHandle(h);
    }
};

std::string Header(HINTERNET request, DWORD which)
{
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes, WINHTTP_NO_HEADER_INDEX);
    // Without a buffer the query is meant to fail and report the size it needs. An absent header
    // fails with another error and gives an empty string, as does one over 65536 bytes.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0 || bytes > 65536)
        return std::string();
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, &value[0], &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return std::string();
    value.resize(bytes / sizeof(wchar_t));
    // Header values are ASCII; anything else is kept as '?', which still
    // compares equal from one answer to the next.
    std::string out;
    for (wchar_t c : value)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

ResponseHead ReadHead(HINTERNET request)
{
    ResponseHead head;
    DWORD status = 0, size = sizeof status;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        head.status = status;
    const std::string length = Header(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty()) {
        char *end = nullptr;
        const unsigned long long v = std::strtoull(length.c_str(), &end, 10);
        // strtoull would accept a minus sign and wrap the value, so that is refused. A number too
        // large for 64 bits comes back as ~0, which equals kUnknown, and the length then counts as
        // not sent.
        if (end && *end == '\0' && length[0] != '-')
            head.contentLength = v;
    }
    const std::string range = Header(request, WINHTTP_QUERY_CONTENT_RANGE);
    if (!range.empty())
        ParseContentRange(range, head);
    head.etag = Header(request, WINHTTP_QUERY_ETAG);
    head.lastModified = Header(request, WINHTTP_QUERY_LAST_MODIFIED);
    return head;
}

}  // namespace

RangeFetcher::~RangeFetcher()
{
    if (connection_)
        WinHttpCloseHandle(connection_);
}

bool RangeFetcher::Connect(std::string &why)
{
    // The handle is kept for later calls of Get; a failed attempt leaves it null, so the next call
    // tries again.
    if (connection_)
        return true;
    connection_ = WinHttpConnect(session_.Handle(), url_.host.c_str(), url_.port, 0);
    if (connection_ == nullptr) {
        why = "WinHttpConnect failed: " + ErrorText(GetLastError());
        return false;
    }
    return true;
}

FetchResult RangeFetcher::Get(uint32_t offset, uint32_t length, const HeadCheck &check, const BodySink &sink)
{
    // The status starts as kTransient, so a return below that does not set it reports a failure
    // worth another try.
    FetchResult r;
    if (!Connect(r.why))
        return r;
    RequestHandle request;
    request.h = WinHttpOpenRequest(connection_, L"GET", url_.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, url_.secure ? WINHTTP_FLAG_SECURE : 0);
    if (request.h == nullptr) {
        r.why = "WinHttpOpenRequest failed: " + ErrorText(GetLastError());
        return r;
    }
    wchar_t range[96] = L"";
    // Both ends are inclusive: offset 65536 with length 65536 gives bytes=65536-131071. The limit
    // of 95 keeps the last of the 96 zeroed characters as terminator, which WinHTTP needs to
    // measure the text when given -1.
    if (length > 0)
        _snwprintf(range, 95, L"Range: bytes=%lu-%lu\r\n", static_cast<unsigned long>(offset),
                   static_cast<unsigned long>(offset + (length - 1)));
    if (!WinHttpSendRequest(request.h, length > 0 ? range : WINHTTP_NO_ADDITIONAL_HEADERS, length > 0 ? -1L : 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
        r.why = ErrorText(GetLastError());
        return r;
    }
    const ResponseHead head = ReadHead(request.h);
    r.httpStatus = head.status;
    const Verdict verdict = check(head, r.why);
    if (verdict != Verdict::kAccept) {
        r.status = verdict == Verdict::kRetry ? FetchStatus::kTransient : FetchStatus::kFatal;
        return r;
    }
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            r.why = "the transfer broke off after " + std::to_string(r.bytes) + " bytes: " +
                    ErrorText(GetLastError());
            return r;
        }
        if (got == 0)
            break;
        r.bytes += got;
        if (!sink(buffer.data(), got)) {
            r.status = FetchStatus::kStopped;
            return r;
        }
    }
    // The sink has already had every byte that came, so a caller that gets kTransient here may
    // hold part of the body.
    if (head.contentLength != ResponseHead::kUnknown && r.bytes != head.contentLength) {
        r.why = "the body ended after " + std::to_string(r.bytes) + " of " + std::to_string(head.contentLength) +
                " bytes";
        return r;
    }
    r.status = FetchStatus::kDone;
    return r;
}

bool FetchWholeFile(HttpSession &session, const OriginUrl &url, uint32_t maxBytes, std::vector<uint8_t> &out,
                    std::string *error)
{
    RangeFetcher fetcher(session, url);
    out.clear();
    auto check = [&](const ResponseHead &head, std::string &why) {
        if (head.status != 200) {
            why = "the server answered " + std::to_string(head.status) +
                  (head.status == 404 ? " (not found)" : std::string());
            return Verdict::kFatal;
        }
        if (head.contentLength != ResponseHead::kUnknown && head.contentLength > maxBytes) {
            why = "the file has " + std::to_string(head.contentLength) + " bytes, more than " +
                  std::to_string(maxBytes);
            return Verdict::kFatal;
        }
        return Verdict::kAccept;
    };
    std::string tooLong;
    auto sink = [&](const uint8_t *data, size_t n) {
        // The size of out never exceeds maxBytes, so the subtraction cannot wrap. With a limit of
        // 100000 and 65536 bytes held, a part of 34464 fits and one of 34465 is refused. This also
        // bounds an answer without Content-Length, which the check lets pass.
        if (n > maxBytes - out.size()) {
            tooLong = "the file is longer than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        out.insert(out.end(), data, data + n);
        return true;
    };
    // There is no second attempt here: kTransient is reported as a failure like the rest, and out
    // may then hold part of the file.
    const FetchResult r = fetcher.Get(0, 0, check, sink);
    if (r.status == FetchStatus::kDone)
        return true;
    if (error)
        *error = url.text + ": " + (r.status == FetchStatus::kStopped ? tooLong : r.why);
    return false;
}

}  // namespace httpengine

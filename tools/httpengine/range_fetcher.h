#pragma once
// One connection to the origin: GET requests, with or without a Range, whose
// head is handed to a check before the body is streamed to a sink.
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http_origin.h"
#include "response_check.h"

namespace httpengine {

enum class FetchStatus {
    kDone,       // the whole body reached the sink
    kTransient,  // no answer, a connection that broke, a short body, or a head the check wants asked again
    kFatal,      // the head check or the sink refused the answer
    kStopped,    // the sink asked to stop
};

struct FetchResult {
    FetchStatus status = FetchStatus::kTransient;
    std::string why;      // for every status but kDone
    uint64_t bytes = 0;   // body bytes received
    unsigned httpStatus = 0;
};

class RangeFetcher {
public:
    // head: the answer's head, before any body; returns the verdict (why set
    // for anything but kAccept). body: each part of the body in order;
    // false stops the transfer (kStopped).
    using HeadCheck = std::function<Verdict(const ResponseHead &head, std::string &why)>;
    using BodySink = std::function<bool(const uint8_t *data, size_t length)>;

    RangeFetcher(HttpSession &session, const OriginUrl &url) : session_(session), url_(url) { }
    RangeFetcher(const RangeFetcher &) = delete;
    RangeFetcher &operator=(const RangeFetcher &) = delete;
    ~RangeFetcher();

    // GET of bytes [offset, offset + length) of the URL's file. length 0: the whole file, no Range.
    FetchResult Get(uint32_t offset, uint32_t length, const HeadCheck &check, const BodySink &sink);

private:
    bool Connect(std::string &why);

    HttpSession &session_;
    OriginUrl url_;
    HINTERNET connection_ = nullptr;
};

// The whole file at url into out, at most maxBytes: the block-info file. A
// 200 is needed; false with a reason for anything else.
bool FetchWholeFile(HttpSession &session, const OriginUrl &url, uint32_t maxBytes, std::vector<uint8_t> &out,
                    std::string *error);

}  // namespace httpengine

#pragma once
// The checks on an origin's answer to a Range request, made on its status
// line and headers before any byte of its body is written: a server that
// ignores ranges, a missing file, a file that changed between requests, or an
// answer of the wrong length ends the run; a server error or overload is
// asked again.
#include <cstdint>
#include <string>

namespace httpengine {

// What the engine needs of a response's head. Numbers the server did not send
// are kUnknown.
struct ResponseHead {
    static const uint64_t kUnknown = ~0ull;
    unsigned status = 0;
    uint64_t contentLength = kUnknown;
    bool hasContentRange = false;
    uint64_t rangeFirst = kUnknown, rangeLast = kUnknown, rangeTotal = kUnknown;  // "bytes F-L/T"; T may be "*"
    std::string etag, lastModified;
};

// Parses a Content-Range value "bytes F-L/T" (T may be "*"); false when it
// is not of that form or L < F.
bool ParseContentRange(const std::string &value, ResponseHead &head);

// The validators of the media as the first answer gave them; later answers
// must give the same.
struct Validators {
    bool seen = false;
    std::string etag, lastModified;
};

enum class Verdict {
    kAccept,  // write the body
    kRetry,   // a passing fault of the server (5xx, 408, 429): ask again later
    kFatal,   // the origin cannot serve this content as it is: end the run
};

// Checks the head of the answer to "Range: bytes=offset-(offset+length-1)" of
// a media file of mediaSize bytes. Records the validators of the first
// accepted answer in seen. why: the reason for any verdict but kAccept.
Verdict CheckRangeHead(const ResponseHead &head, uint32_t offset, uint32_t length, uint32_t mediaSize,
                       Validators &seen, std::string &why);

}  // namespace httpengine

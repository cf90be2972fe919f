#pragma once
// A content's block-info file for a media file on an origin: fetched from the
// origin (by default the media's URL with ".bif" added) or read from a local
// file, verified as the library verifies it, and written into the host's root
// as root\<content ID>\bif.bif.
#include <cstdint>
#include <string>

#include "http_origin.h"

namespace httpengine {

struct OriginContent {
    std::string id;       // content ID, lower case
    std::string dir;      // root\<id>
    uint32_t mediaSize = 0;
    uint32_t blocks = 0;
    uint8_t fileHash[20] = {};  // raw whole-file hash
    std::string bifFrom;        // where the block-info file came from
};

// bifSource: empty for mediaUrl + ".bif", else an http(s) URL or a file path.
// false with a reason: the file is missing (a 404 names its URL), not a
// block-info file, or cannot be written under root.
bool MakeOriginContent(HttpSession &session, const std::string &mediaUrl, const std::string &bifSource,
                       const std::string &root, OriginContent &out, std::string *error);

}  // namespace httpengine

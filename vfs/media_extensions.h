#pragma once
// Which file extensions name media files that may be virtual.
//
// Two rules, either of which makes an extension a media extension:
// - the list of the first players served, ".wmv,.rm,.rmvb,.mp3,,.avi,.wma,.asf,
//   .mpg,.flv,.mid", by its own rule: the extension occurs anywhere in that text
//   (so "mv" and "a" count too; hosts rely on it as it stands);
// - today's containers, matched whole: mp4 m4v mov mkv webm ts m2ts m4a flac,
//   plus whatever the host names in "lmrcdn_config.ini" ([media] extensions=).
// Extensions are compared lower-cased and without their dot.
#include <string>
#include <vector>

namespace quillon {

class CMediaExtensions {
public:
    // extra: further extensions, separated by commas, semicolons or blanks,
    // with or without their dots, in any case.
    explicit CMediaExtensions(const std::string &extra = std::string());

    // lowerExt: the lower-cased text after the path's last dot.
    bool IsMedia(const std::string &lowerExt) const;

private:
    std::vector<std::string> m_whole;
};

}  // namespace quillon

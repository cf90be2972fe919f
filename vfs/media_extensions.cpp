/*
 * Decides by extension whether a path may name a media file. The constructor gathers the
 * whole-word list once, and IsMedia tries the substring rule before that list.
 */
#include "vfs/media_extensions.h"

#include <cstring>

namespace quillon {

namespace {

const char kFirstPlayersList[] = ".wmv,.rm,.rmvb,.mp3,,.avi,.wma,.asf,.mpg,.flv,.mid";
const char *const kContainers[] = {"mp4", "m4v", "mov", "mkv", "webm", "ts", "m2ts", "m4a", "flac"};

bool IsSeparator(char c)
{
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '.';
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

CMediaExtensions::CMediaExtensions(const std::string &extra)
{
    for (const char *ext : kContainers)
        m_whole.push_back(ext);
    std::string word;
    // Runs one step past the end so that the last word is stored too: ".OGG; opus" gives "ogg" and
    // "opus".
    for (size_t i = 0; i <= extra.size(); ++i) {
        if (i == extra.size() || IsSeparator(extra[i])) {
            if (!word.empty())
                m_whole.push_back(word);
            word.clear();
        } else {
            word += Lower(extra[i]);
        }
    }
}

bool CMediaExtensions::IsMedia(const std::string &lowerExt) const
{
    // strstr finds an empty string in any text, so without this check a missing extension would
    // count as media.
    if (lowerExt.empty())
        return false;
    if (std::strstr(kFirstPlayersList, lowerExt.c_str()) != nullptr)
        return true;
    for (const std::string &whole : m_whole)
        if (whole == lowerExt)
            return true;
    return false;
}

}  // namespace quillon

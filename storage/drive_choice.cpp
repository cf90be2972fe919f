/*
 * Ranks candidate drives by free space and converts between a directory and the page file path in
 * it. PageFileDirOfPath undoes PageFilePathInDir for a drive root such as "D:\" and for a
 * directory without a trailing backslash, so a recorded location leads back to the same file.
 */
#include "storage/drive_choice.h"

#include <cstring>

namespace quillon {

const char kPageFileName[] = "lmrds.pgf";

DriveChoice PickCacheDrive(const std::vector<DriveCandidate> &drives)
{
    DriveChoice choice;
    uint64_t bestUnits = 0;
    for (const DriveCandidate &d : drives) {
        if (!d.fixed || d.excluded)
            continue;
        char letter = d.letter;
        if (letter >= 'A' && letter <= 'Z')
            letter = char(letter - 'A' + 'a');
        if (letter < 'a' || letter > 'z')
            continue;
        // Whole units make close drives tie: 6000000 and 5000000 bytes both give 2, so the later
        // drive wins even with fewer bytes.
        const uint64_t units = d.freeBytes / 2097152;
        if (units >= bestUnits) {
            bestUnits = units;
            choice.index = uint8_t(letter - 'a');
            choice.freeBytes = d.freeBytes;
        }
    }
    return choice;
}

namespace {
bool EndsWithFileName(const std::string &value)
{
    const size_t n = std::strlen(kPageFileName);
    // A backslash must precede the name, so "D:\oldlmrds.pgf" does not match. The size test comes
    // first to keep the index from wrapping below zero.
    if (value.size() <= n || value[value.size() - n - 1] != '\\')
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = value[value.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != kPageFileName[i])
            return false;
    }
    return true;
}
}  // namespace

std::string PageFileDirFromSetting(const std::string &value)
{
    if (!EndsWithFileName(value))
        return value;
    return PageFileDirOfPath(value);
}

std::string PageFilePathInDir(const std::string &dir)
{
    if (!dir.empty() && dir.back() == '\\')
        return dir + kPageFileName;
    return dir + "\\" + kPageFileName;
}

std::string PageFileDirOfPath(const std::string &path)
{
    const size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos)
        return std::string();
    // Keep the backslash of a drive root ("D:\"), drop any other.
    if (slash == 2 && path[1] == ':')
        return path.substr(0, 3);
    return path.substr(0, slash);
}

std::string PageFilePathOnDrive(uint8_t index)
{
    // index must be 0 to 25; 3 gives "D".
    std::string path(1, char('A' + index));
    return path + ":\\" + kPageFileName;
}

}  // namespace quillon

#pragma once
// The rules that place a new page file, without any system call: which fixed
// drive wins, and how the "pgfpath" setting maps to the page file's path.
#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

extern const char kPageFileName[];  // "lmrds.pgf"

struct DriveCandidate {
    char letter = 0;         // first character of the root, as listed
    bool fixed = false;      // DRIVE_FIXED
    bool excluded = false;   // its "<letter>mode" key in "lmrbsm.ini" is not 0
    uint64_t freeBytes = 0;  // total free bytes; 0 when it could not be measured
};

struct DriveChoice {
    uint8_t index = 0;  // 0 for A, 1 for B, ...
    uint64_t freeBytes = 0;
};

// Among the fixed drives that are not excluded, the one with the most whole
// 2 MiB units free; ties go to the later drive, and the first eligible drive is
// taken even with nothing free. With no eligible drive: index 0, 0 bytes.
DriveChoice PickCacheDrive(const std::vector<DriveCandidate> &drives);

// The directory that a "pgfpath" value names: the value itself, or, when it
// names the page file ("...\lmrds.pgf", any case), the directory holding it.
std::string PageFileDirFromSetting(const std::string &value);

// dir + "lmrds.pgf" when dir ends with a backslash, else dir + "\lmrds.pgf".
std::string PageFilePathInDir(const std::string &dir);

// The directory of a page file path, as it is recorded under "pgfpath": "D:\"
// for a file in a drive root, else the path without its last component.
std::string PageFileDirOfPath(const std::string &path);

// The page file path in the root of drive `index`: "D:\lmrds.pgf".
std::string PageFilePathOnDrive(uint8_t index);

}  // namespace quillon

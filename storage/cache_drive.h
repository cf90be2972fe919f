#pragma once
// Where a new page file goes and how large it is, from the host's settings in
// the Windows directory:
//   "lmnetwork.ini" [vodnet] pgfpath  directory of the page file (wins when it exists)
//   "lmrbsm.ini"    [drive]  <x>mode  a fixed drive x whose value is not 0 is never chosen
#include <cstdint>
#include <string>

namespace quillon {

extern const char kNetworkIni[];  // "lmnetwork.ini"
extern const char kDriveIni[];    // "lmrbsm.ini"

// The fixed, not excluded drive with the most free space (ties to the later
// drive); its total free bytes in freeBytes. Index 0 and 0 bytes when none.
uint8_t ChooseCacheDrive(uint64_t &freeBytes);

// The configured page file directory: "pgfpath" (a value naming the page file
// itself counts as its directory) when it names an existing directory; else "".
std::string ConfiguredPageFileDir();

// The path of a new page file and the free bytes of the drive that will hold it:
// in the configured directory when there is one, else in the root of the drive
// ChooseCacheDrive picks.
void ChoosePageFilePath(std::string &path, uint64_t &freeBytes);

// Records the directory of the page file at path under "pgfpath", so that the
// next start finds it wherever it is.
void RecordPageFileLocation(const std::string &path);

// True when path exists and is a directory / a file.
bool DirectoryExists(const std::string &path);
bool FileExists(const std::string &path);

}  // namespace quillon

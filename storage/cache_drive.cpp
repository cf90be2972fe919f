/*
 * Picks the path of a new page file and measures the free space where it will lie.
 * ChoosePageFilePath has the drives listed and ranked first, then lets a configured directory that
 * exists override the path. RecordPageFileLocation writes the same setting that
 * ConfiguredPageFileDir reads, so a location carries over to later runs.
 */
#include "storage/cache_drive.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "blockinfo/disk_file.h"
#include "storage/drive_choice.h"

namespace quillon {

// Bare names matter here: the Windows profile functions look for a name without a path in the
// Windows directory.
const char kNetworkIni[] = "lmnetwork.ini";
const char kDriveIni[] = "lmrbsm.ini";

namespace {

bool TotalFreeBytes(const char *path, uint64_t &freeBytes)
{
    ULARGE_INTEGER available, total, totalFree;
    if (!GetDiskFreeSpaceExA(path, &available, &total, &totalFree))
        return false;
    // The total is taken rather than the available figure, which a per-user quota can lower.
    freeBytes = totalFree.QuadPart;
    return true;
}

}  // namespace

bool DirectoryExists(const std::string &path)
{
    return CDiskFile::DirectoryExists(path.c_str());
}

bool FileExists(const std::string &path)
{
    // Page file paths are always full paths, so the wrapper's root plays no part.
    return path.find('\\') != std::string::npos && CDiskFile(nullptr).Exists(path.c_str());
}

uint8_t ChooseCacheDrive(uint64_t &freeBytes)
{
    char roots[1024] = {};
    const DWORD n = GetLogicalDriveStringsA(sizeof roots - 1, roots);
    std::vector<DriveCandidate> drives;
    // The list is a run of zero-terminated roots ended by an empty string, hence the step of
    // length plus 1. A failed call returns 0 and a list that does not fit returns more than the
    // buffer size; either way no drive is listed.
    for (const char *root = roots; n > 0 && n < sizeof roots && *root; root += std::strlen(root) + 1) {
        DriveCandidate d;
        d.letter = root[0];
        d.fixed = GetDriveTypeA(root) == DRIVE_FIXED;
        // Settings and free space are queried for fixed drives alone; the others stay in the list
        // and PickCacheDrive skips them.
        if (d.fixed) {
            char lower = d.letter >= 'A' && d.letter <= 'Z' ? char(d.letter - 'A' + 'a') : d.letter;
            char key[16];
            std::snprintf(key, sizeof key, "%c%s", lower, "mode");
            d.excluded = GetPrivateProfileIntA("drive", key, 0, kDriveIni) != 0;
            if (!d.excluded && !TotalFreeBytes(root, d.freeBytes))
                d.freeBytes = 0;
        }
        drives.push_back(d);
    }
    const DriveChoice c = PickCacheDrive(drives);
    freeBytes = c.freeBytes;
    return c.index;
}

std::string ConfiguredPageFileDir()
{
    char value[MAX_PATH] = {};
    GetPrivateProfileStringA("vodnet", "pgfpath", "", value, sizeof value, kNetworkIni);
    const std::string dir = PageFileDirFromSetting(value);
    return !dir.empty() && DirectoryExists(dir) ? dir : std::string();
}

void ChoosePageFilePath(std::string &path, uint64_t &freeBytes)
{
    // Runs even if a configured directory wins, because its free-space figure is the fallback
    // below.
    const uint8_t index = ChooseCacheDrive(freeBytes);
    const std::string dir = ConfiguredPageFileDir();
    if (dir.empty()) {
        path = PageFilePathOnDrive(index);
        return;
    }
    path = PageFilePathInDir(dir);
    // The directory itself is measured, which also covers mounted folders and
    // network paths; when that fails the drive choice's figure stands.
    const std::string measured = dir.back() == '\\' ? dir : dir + "\\";
    uint64_t dirFree = 0;
    if (TotalFreeBytes(measured.c_str(), dirFree))
        freeBytes = dirFree;
}

void RecordPageFileLocation(const std::string &path)
{
    const std::string dir = PageFileDirOfPath(path);
    if (!dir.empty())
        WritePrivateProfileStringA("vodnet", "pgfpath", dir.c_str(), kNetworkIni);
}

}  // namespace quillon

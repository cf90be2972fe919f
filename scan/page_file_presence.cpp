/*
 * Checks run from a live mapping, through the configured directory, to the root of each fixed
 * drive, and the first hit ends the search. A failed drive query also counts as presence.
 */
#include "scan/page_file_presence.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "storage/cache_drive.h"
#include "storage/drive_choice.h"
#include "storage/shared_file_mapping.h"

namespace quillon {

bool AnyPageFileExists()
{
    if (PageMapExists())
        return true;
    const std::string dir = ConfiguredPageFileDir();
    if (!dir.empty() && FileExists(PageFilePathInDir(dir)))
        return true;
    char roots[MAX_PATH] = {};
    const DWORD n = GetLogicalDriveStringsA(sizeof roots - 1, roots);
    if (n == 0 || n >= sizeof roots)
        return true;  // drives unknown: assume the worst
    // Each root ends with a null and an empty string ends the list.
    for (const char *root = roots; *root; root += std::strlen(root) + 1)
        if (GetDriveTypeA(root) == DRIVE_FIXED && FileExists(std::string(1, root[0]) + ":\\" + kPageFileName))
            return true;
    return false;
}

}  // namespace quillon

#pragma once
// Recursive directory walk that collects files by extension.
#include <string>
#include <vector>

namespace quillon {

// Appends to list the full paths (directory + "\" + file name with A-Z
// lower-cased) of the files in directory. filter is L".*" for every file or an
// extension such as L".bif", which must be the first occurrence of the filter
// in the lower-cased name and end it. With recursive non-zero, subdirectories
// are walked where they are met; ".", ".." and reparse points (junctions,
// links) are never entered. A null or empty directory or filter adds nothing.
// Directory parts keep their case; entries come in the order the file system
// returns them. Paths are UTF-16 throughout, so every name the file system
// holds is walked.
void CollectFilesByExt(const wchar_t *directory, const wchar_t *filter, int recursive,
                       std::vector<std::wstring> &list);

}  // namespace quillon

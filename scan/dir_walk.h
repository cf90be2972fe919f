#pragma once
// Recursive directory walk that collects files by extension.
#include <string>
#include <vector>

namespace quillon {

// Appends to list the full paths (directory + "\" + lower-cased file name) of
// the files in directory. filter is ".*" for every file or an extension such as
// ".bif", which must be the first occurrence of the filter in the lower-cased
// name and end it. With recursive non-zero, subdirectories are walked where they
// are met; ".", ".." and reparse points (junctions, links) are never entered.
// A null or empty directory or filter adds nothing. Directory parts keep their
// case; entries come in the order the file system returns them.
void CollectFilesByExt(const char *directory, const char *filter, int recursive, std::vector<std::string> &list);

}  // namespace quillon

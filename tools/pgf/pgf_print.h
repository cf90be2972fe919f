#pragma once
// The inspector's text: the header, the slot ring, each record's block picture
// (one character per block) and the problems found.
#include <cstdio>

#include "tools/pgf/pgf_image.h"
#include "tools/pgf/pgf_verify.h"

namespace quillon {
namespace pgf {

void PrintHeader(std::FILE *out, const PageFileImage &image);
void PrintSlots(std::FILE *out, const PageFileImage &image);
// verified: the block states come from a check against block-info files.
void PrintRecords(std::FILE *out, const PageFileImage &image, bool verified);
void PrintVerifyCounts(std::FILE *out, const VerifyCounts &counts);
void PrintProblems(std::FILE *out, const PageFileImage &image);

// "YYYY-MM-DD hh:mm:ss UTC" for seconds since 1970.
std::string TimeText(uint32_t seconds);

}  // namespace pgf
}  // namespace quillon

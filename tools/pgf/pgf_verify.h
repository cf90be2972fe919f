#pragma once
// Checks every indexed block of a page file against its content's block-info
// file ROOT\<content ID>\bif.bif, as the library checks blocks: by CRC-32 when
// the file gives a CRC for the block, else by the block's sampled hash.
#include <cstdint>
#include <string>

#include "tools/pgf/pgf_file.h"
#include "tools/pgf/pgf_image.h"

namespace quillon {
namespace pgf {

struct VerifyCounts {
    uint32_t good = 0;
    uint32_t bad = 0;
    uint32_t unchecked = 0;
};

// Sets the state of every block that is not stale and adds a problem for each
// bad block and each record whose block-info file is missing, unloadable or of
// another content.
VerifyCounts VerifyBlocks(const CReadOnlyFile &file, const std::string &root, PageFileImage &image);

}  // namespace pgf
}  // namespace quillon

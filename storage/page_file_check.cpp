/*
 * Judges a raw page file header by decoding it, recomputing its CRC and testing its fields against
 * the file geometry.
 */
#include "storage/page_file_check.h"

#include "blockinfo/crc32.h"
#include "storage/page_file_geometry.h"

namespace quillon {

uint32_t PageFileHeaderCrc(const uint8_t raw[kPageFileHeaderSize])
{
    // Starting at byte 8 leaves out the magic and the CRC field itself.
    return CCrc32().Compute(raw + 8, kPageFileHeaderSize - 8);
}

bool PageFileHeaderValid(const uint8_t raw[kPageFileHeaderSize])
{
    PageFileHeader h;
    if (!DecodePageFileHeader(raw, kPageFileHeaderSize, h))
        return false;
    return h.magic == kPageFileMagic && h.crc == PageFileHeaderCrc(raw) && h.version >= 1 && HeaderLayoutValid(h);
}

}  // namespace quillon

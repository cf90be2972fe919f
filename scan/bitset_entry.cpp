/*
 * Builds one fixed-layout entry in a raw byte buffer, placing each field by its struct offset. The
 * static asserts tie the struct to the bitmap encoder, so a change to either stops the build.
 */
#include "scan/bitset_entry.h"

#include <cstddef>
#include <cstring>

#include "storage/block_bitmap.h"

namespace quillon {

static_assert(offsetof(LocalBitsetEntry, bitmap) + CBlockBitmap::kEncodedSize == offsetof(LocalBitsetEntry, bif_path),
              "entry layout");
static_assert(offsetof(LocalBitsetEntry, bif_path) + sizeof(LocalBitsetEntry::bif_path) == sizeof(LocalBitsetEntry),
              "entry layout");
static_assert(kEntryMaxBlocks == CBlockBitmap::kMaxBits, "entry layout");

bool FitsEntryPath(const std::string &path)
{
    return path.size() < sizeof(LocalBitsetEntry::bif_path) && path.find('\0') == std::string::npos;
}

bool EncodeLocalBitsetEntry(const uint8_t fileHash[20], const uint32_t blockSet[64], uint32_t blockCount,
                            const std::string &path, uint8_t *out)
{
    if (blockCount == 0 || !FitsEntryPath(path) || !fileHash || !out)
        return false;
    const CBlockBitmap bitmap = BitmapFromBlockSet(blockSet, blockCount);  // cuts to 2048
    // Clearing first supplies the reserved bytes, the path's terminator and the unused rest of its
    // field; the copy below adds no terminator and relies on FitsEntryPath having left room.
    std::memset(out, 0, sizeof(LocalBitsetEntry));
    std::memcpy(out, fileHash, 20);
    bitmap.Encode(out + offsetof(LocalBitsetEntry, bitmap));
    std::memcpy(out + offsetof(LocalBitsetEntry, bif_path), path.data(), path.size());
    return true;
}

}  // namespace quillon

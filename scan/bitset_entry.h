#pragma once
// The LocalBitsetEntry of quillon.h that the local scan hands to the host with
// WM_LOCALBITSETCHECKCOMPLETE, encoded field by field (little-endian):
//     0  20  raw whole-file hash
//    20   4  reserved, 0
//    24 268  CBlockBitmap encoded form: 256 bit bytes (most significant bit
//            first), byte count, bit count, set count
//   292 260  block-info file path, zero-terminated
#include <cstddef>
#include <cstdint>
#include <string>

#include "quillon.h"

namespace quillon {

// Blocks an entry can describe; larger block counts are reported as this many.
constexpr uint32_t kEntryMaxBlocks = 2048;

// True when path fits the path field with its terminator (at most 259
// characters, no zero byte inside).
bool FitsEntryPath(const std::string &path);

// Writes the entry of a media file: blockSet is its 2048-bit block set as 64
// words (bit i % 32 of word i / 32 set when block i is stored), blockCount its
// number of blocks, cut to 2048; bits at and beyond the block count stay 0.
// out must hold sizeof(LocalBitsetEntry) bytes and is written whole. False and
// nothing written when blockCount is 0 or the path does not fit.
bool EncodeLocalBitsetEntry(const uint8_t fileHash[20], const uint32_t blockSet[64], uint32_t blockCount,
                            const std::string &path, uint8_t *out);

}  // namespace quillon

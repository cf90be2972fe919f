#pragma once
// Block geometry of every virtual file: 2 MiB blocks of 16 KiB pieces, positions
// and sizes unsigned 32-bit, so at most 2048 blocks.
#include <cstdint>

namespace quillon {

constexpr uint32_t kBlockBytes = 2097152;  // 2 MiB
constexpr uint32_t kPieceBytes = 16384;    // 16 KiB
constexpr uint32_t kPiecesPerBlock = kBlockBytes / kPieceBytes;
constexpr uint32_t kMaxBlocks = 2048;

}  // namespace quillon

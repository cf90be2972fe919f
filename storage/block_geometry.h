#pragma once
// Block geometry of every virtual file: 2 MiB blocks of 16 KiB pieces, positions
// and sizes unsigned 32-bit, so at most 2048 blocks.
#include <cstdint>

#include "blockinfo/block_length.h"

namespace quillon {

constexpr uint32_t kBlockBytes = 2097152;  // 2 MiB
constexpr uint32_t kPieceBytes = 16384;    // 16 KiB
constexpr uint32_t kPiecesPerBlock = kBlockBytes / kPieceBytes;
constexpr uint32_t kMaxBlocks = 2048;

// Bytes of block `block` of a media file of fileSize bytes: 2 MiB, the rest
// for the last block, 0 past the end. The one length rule of the library: the
// write path sizes a block with it, the store and the read path serve by it.
constexpr uint32_t BlockLengthOf(uint32_t fileSize, uint32_t block)
{
    return BlockLengthOf(fileSize, kBlockBytes, block);
}

// Number of 2 MiB blocks of a media file of fileSize bytes.
constexpr uint32_t BlockCountOf(uint32_t fileSize)
{
    return fileSize / kBlockBytes + (fileSize % kBlockBytes != 0);
}

}  // namespace quillon

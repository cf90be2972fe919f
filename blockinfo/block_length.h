#pragma once
// The length of one block of a file cut into blocks of equal size: every block
// but the last is whole, the last holds the rest. The library's own 2 MiB
// geometry (storage/block_geometry.h) and a block-info file's declared one
// both follow it.
#include <cstdint>

namespace quillon {

// Bytes of block `block` of a file of fileSize bytes cut into blockSize-byte
// blocks; 0 for a block at or past the end, or when blockSize is 0.
constexpr uint32_t BlockLengthOf(uint32_t fileSize, uint32_t blockSize, uint32_t block)
{
    return blockSize == 0 || uint64_t(block) * blockSize >= fileSize
               ? 0
               : uint32_t(fileSize - uint64_t(block) * blockSize < blockSize ? fileSize - uint64_t(block) * blockSize
                                                                             : blockSize);
}

}  // namespace quillon

#pragma once
// The check of a stored block's bytes against its block-info file, made before a
// download engine reads the block back from the page file.
#include <cstdint>

#include "storage/stored_content.h"

namespace quillon {

enum class BlockVerdict { kGood, kBad, kUnchecked };

// By CRC-32 when the block-info file gives a non-zero CRC for block b, else by
// the sampled hash text of the whole block; kUnchecked when it gives neither or
// the hash cannot be computed. data holds the block's `length` bytes.
BlockVerdict CheckBlockBytes(const CStoredContent &content, uint32_t b, const uint8_t *data, uint32_t length);

}  // namespace quillon

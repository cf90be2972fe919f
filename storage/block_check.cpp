/*
 * Settles the verdict by one comparison at most: a declared CRC decides alone, and the hash text
 * is fetched and computed just for blocks without one.
 */
#include "storage/block_check.h"

#include <string>

#include "blockinfo/crc32.h"
#include "blockinfo/sampled_hash.h"
#include "storage/page_file_layout.h"

namespace quillon {

BlockVerdict CheckBlockBytes(const CStoredContent &content, uint32_t b, const uint8_t *data, uint32_t length)
{
    // Missing bytes say nothing about the stored block, so they give kUnchecked rather than kBad.
    if (!data || length == 0)
        return BlockVerdict::kUnchecked;
    uint32_t crc = 0;
    if (content.DeclaredBlockCrc(b, crc))
        return CCrc32().Compute(data, length) == crc ? BlockVerdict::kGood : BlockVerdict::kBad;
    std::string expected;
    if (!content.ExpectedBlockHashText(b, expected))
        return BlockVerdict::kUnchecked;
    std::string computed;
    if (!ComputeBufferHash(data, length, computed))
        return BlockVerdict::kUnchecked;
    return computed == expected ? BlockVerdict::kGood : BlockVerdict::kBad;
}

}  // namespace quillon

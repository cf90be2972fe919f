#include "storage/block_check.h"

#include <string>

#include "blockinfo/crc32.h"
#include "blockinfo/sampled_hash.h"
#include "storage/page_file_layout.h"

namespace quillon {

BlockVerdict CheckBlockBytes(const CStoredContent &content, uint32_t b, const uint8_t *data, uint32_t length)
{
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

uint32_t StoredBlockLength(const CStoredContent &content, uint32_t b)
{
    const uint32_t size = content.MediaFileSize();
    const uint32_t last = size / kBlockDataSize;
    if (b < last)
        return kBlockDataSize;
    if (b > last)
        return 0;
    const uint32_t blockSize = content.BlockSize() ? content.BlockSize() : kBlockDataSize;
    const uint32_t rest = size % blockSize;
    return rest <= kBlockDataSize ? rest : 0;
}

}  // namespace quillon

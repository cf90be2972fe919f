#include "storage/block_check.h"

#include "blockinfo/crc32.h"
#include "blockinfo/sampled_hash.h"

namespace quillon {

BlockCheckKind BlockCheckFor(const CStoredContent &content, uint32_t b, uint32_t &crc, std::string &hashText)
{
    // A CRC of 0 in the table means "no CRC for this block": the block is
    // checked by its sampled hash, which the file gives for every block. A true
    // block's CRC-32 is 0 once in 2^32 blocks, and then its hash still accepts
    // it; taking 0 at its word would instead refuse every true block of a file
    // whose writer left the value out. A wrong block is still refused, by hash.
    uint32_t value = 0;
    if (content.DeclaredBlockCrc(b, value) && value != 0) {
        crc = value;
        return BlockCheckKind::kCrc;
    }
    return content.ExpectedBlockHashText(b, hashText) ? BlockCheckKind::kHash : BlockCheckKind::kNone;
}

BlockCheck CheckBlock(const CStoredContent &content, uint32_t b, const uint8_t *data, uint32_t length)
{
    BlockCheck check;
    uint32_t crc = 0;
    check.kind = BlockCheckFor(content, b, crc, check.expectedHash);
    if (!data || length == 0)
        return check;
    switch (check.kind) {
    case BlockCheckKind::kCrc:
        check.verdict = CCrc32().Compute(data, length) == crc ? BlockVerdict::kGood : BlockVerdict::kBad;
        break;
    case BlockCheckKind::kHash:
        if (ComputeBufferHash(data, length, check.computedHash))
            check.verdict = check.computedHash == check.expectedHash ? BlockVerdict::kGood : BlockVerdict::kBad;
        break;
    case BlockCheckKind::kNone:
        break;
    }
    return check;
}

}  // namespace quillon

#pragma once
// "Is this block good?": the one check of a block's bytes against its block-info
// file. The block store runs it on a downloaded block before storing it, and the
// page file set on a stored block before its first read in a session.
#include <cstdint>
#include <string>

#include "storage/stored_content.h"

namespace quillon {

enum class BlockVerdict { kGood, kBad, kUnchecked };

// What the block-info file gives to check block b with.
enum class BlockCheckKind { kNone, kCrc, kHash };

// The check value of block b: its CRC when the file gives a non-zero one, else
// its sampled hash text when the file has one, else none.
BlockCheckKind BlockCheckFor(const CStoredContent &content, uint32_t b, uint32_t &crc, std::string &hashText);

struct BlockCheck {
    BlockVerdict verdict = BlockVerdict::kUnchecked;
    BlockCheckKind kind = BlockCheckKind::kNone;
    // kHash only: the text the file gives, and the one computed from the bytes
    // (empty when it could not be computed).
    std::string expectedHash;
    std::string computedHash;
};

// Checks the `length` bytes of block b by the value BlockCheckFor gives:
// kGood or kBad; kUnchecked when there is no value, no bytes, or the hash
// cannot be computed.
BlockCheck CheckBlock(const CStoredContent &content, uint32_t b, const uint8_t *data, uint32_t length);

inline BlockVerdict CheckBlockBytes(const CStoredContent &content, uint32_t b, const uint8_t *data, uint32_t length)
{
    return CheckBlock(content, b, data, length).verdict;
}

}  // namespace quillon

#pragma once
// The one stored block a content's player read last took from the page file,
// kept in memory so that a player's sequential reads touch the page file once
// per block. A stored block's bytes never change for its content and number.
// The block manager of the content holds it; the page file set fills and reads
// it (CPageFileSet::ReadForReader).
#include <cstdint>
#include <memory>
#include <vector>

namespace quillon {

class CPlayerBlockCache {
public:
    virtual ~CPlayerBlockCache() = default;
    // Keeps bytes as block `block` (empty bytes: nothing kept).
    virtual void SetPlayerCache(uint32_t block, std::shared_ptr<std::vector<uint8_t>> bytes) = 0;
    // The kept buffer for reuse by the next block when nobody else holds it
    // (it is then forgotten), else a new one; length bytes, contents
    // unspecified. Empty when memory is short.
    virtual std::shared_ptr<std::vector<uint8_t>> TakePlayerCacheBuffer(uint32_t length) = 0;
    // Copies length bytes at offset of block; false when another block is
    // kept or the range does not lie inside it.
    virtual bool CopyFromPlayerCache(uint32_t block, uint32_t offset, void *destination, uint32_t length) = 0;
};

}  // namespace quillon

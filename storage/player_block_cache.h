#pragma once
// The stored blocks a content's player reads last took from the page file,
// kept in memory so that a player's sequential reads touch the page file, and
// take its machine-wide protection, once per run of blocks rather than once per
// read. A stored block's bytes never change for its content and number, so
// what is kept never goes stale. The block manager of the content holds it; the
// page file set fills and reads it (CPageFileSet::ReadForReader).
//
// A load brings one block. A load that starts at the block right after the
// last run brings twice as many blocks as that run, up to kMaxRun: a player
// that reads straight through gets four blocks per hold of the protection, and
// one that seeks reads no more than the block it asked for.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "threads/lock.h"

namespace quillon {

using BlockBytes = std::shared_ptr<std::vector<uint8_t>>;

class CPlayerBlockCache {
public:
    static constexpr uint32_t kMaxRun = 4;

    virtual ~CPlayerBlockCache() = default;
    // Copies length bytes at offset of block; false when the block is not kept
    // or the range does not lie inside it.
    virtual bool CopyFromPlayerCache(uint32_t block, uint32_t offset, void *destination, uint32_t length) = 0;
    // How many blocks a load that starts at block brings (1..kMaxRun).
    virtual uint32_t RunLengthFrom(uint32_t block) = 0;
    // Up to count buffers for a load, contents and sizes unspecified: the kept
    // ones nobody is copying from, then new ones. What was kept is forgotten.
    // Fewer, or none, when memory is short.
    virtual std::vector<BlockBytes> TakePlayerCacheBuffers(uint32_t count) = 0;
    // Keeps run[i] as block first + i, in place of what was kept.
    virtual void KeepPlayerRun(uint32_t first, std::vector<BlockBytes> run) = 0;
};

// The cache as the block manager keeps it. Its lock is innermost, and no copy
// is made under it.
class CPlayerRunCache : public CPlayerBlockCache {
public:
    bool CopyFromPlayerCache(uint32_t block, uint32_t offset, void *destination, uint32_t length) override;
    uint32_t RunLengthFrom(uint32_t block) override;
    std::vector<BlockBytes> TakePlayerCacheBuffers(uint32_t count) override;
    void KeepPlayerRun(uint32_t first, std::vector<BlockBytes> run) override;

    // The kept blocks: the first and how many (0: none).
    std::pair<uint32_t, uint32_t> KeptRun();

private:
    CLock m_runLock{kRankLeaf, "player run cache lock"};
    uint32_t m_first = 0;           // guarded by m_runLock
    std::vector<BlockBytes> m_run;  // guarded by m_runLock
    // The last run kept: the block after it, and its length.
    uint32_t m_lastEnd = 0xFFFFFFFF;  // guarded by m_runLock
    uint32_t m_lastLength = 0;        // guarded by m_runLock
};

}  // namespace quillon

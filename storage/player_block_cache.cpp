/*
 * Holds the last run of blocks read for a player and sizes the next one. After a failed copy the
 * page file set asks for a run length, takes buffers, fills them without the lock and hands them
 * back. Taking buffers empties the run but leaves its end and length, which the next sizing needs.
 */
#include "storage/player_block_cache.h"

#include <algorithm>
#include <cstring>

namespace quillon {

bool CPlayerRunCache::CopyFromPlayerCache(uint32_t block, uint32_t offset, void *destination, uint32_t length)
{
    BlockBytes bytes;
    {
        CLockGuard guard(m_runLock);
        // The first test keeps the subtraction from wrapping: with m_first 4 and three blocks
        // kept, 4 to 6 pass.
        if (block < m_first || block - m_first >= m_run.size())
            return false;
        // Held while copying: a load reuses only buffers nobody else holds.
        bytes = m_run[block - m_first];
    }
    if (offset > bytes->size() || length > bytes->size() - offset)
        return false;
    std::memcpy(destination, bytes->data() + offset, length);
    return true;
}

uint32_t CPlayerRunCache::RunLengthFrom(uint32_t block)
{
    CLockGuard guard(m_runLock);
    if (block != m_lastEnd)
        return 1;
    // Reading straight on from a single block 10 loads 2 blocks at 11, then 4 at 13.
    return std::min(2 * m_lastLength, kMaxRun);
}

std::vector<BlockBytes> CPlayerRunCache::TakePlayerCacheBuffers(uint32_t count)
{
    std::vector<BlockBytes> buffers;
    std::vector<BlockBytes> kept;
    {
        CLockGuard guard(m_runLock);
        kept.swap(m_run);
    }
    try {
        buffers.reserve(count);
        // The run is already detached, so a count of 1 cannot grow through a new copy.
        for (BlockBytes &bytes : kept)
            if (buffers.size() < count && bytes.use_count() == 1)
                buffers.push_back(std::move(bytes));
        kept.clear();  // the ones still being copied from are theirs now
        while (buffers.size() < count)
            buffers.push_back(std::make_shared<std::vector<uint8_t>>());
    } catch (...) {
        // Short of memory: what is already there serves.
    }
    return buffers;
}

void CPlayerRunCache::KeepPlayerRun(uint32_t first, std::vector<BlockBytes> run)
{
    CLockGuard guard(m_runLock);
    m_first = first;
    m_lastEnd = run.empty() ? 0xFFFFFFFF : first + uint32_t(run.size());
    m_lastLength = uint32_t(run.size());
    m_run.swap(run);
}

std::pair<uint32_t, uint32_t> CPlayerRunCache::KeptRun()
{
    CLockGuard guard(m_runLock);
    return {m_first, uint32_t(m_run.size())};
}

}  // namespace quillon

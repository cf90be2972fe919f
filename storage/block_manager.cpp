#include "storage/block_manager.h"

#include <cstring>

#include <new>

namespace quillon {

CBlockManager::CBlockManager(CLogSink *log) : m_log(log), m_totalWaitTime(0), m_waitCount(0) { }

CBlockManager::~CBlockManager()
{
    // Buffers still held elsewhere live on; the others are freed here, after
    // the lock is released.
    std::map<uint32_t, std::shared_ptr<CBlockBuffer>> blocks;
    {
        CLockGuard guard(m_lock);
        blocks.swap(m_blocks);
    }
}

bool CBlockManager::LoadBlockInfo(const char *path)
{
    // The block-info object has a lock of its own; it is taken without this
    // manager's lock so that this lock stays innermost.
    return path && m_pieceInfo.LoadBifFile(path);
}

bool CBlockManager::LoadBlockInfoW(const wchar_t *path)
{
    return path && m_pieceInfo.LoadBifFileW(path);
}

uint32_t CBlockManager::ExpectedBlockSize(uint32_t block) const
{
    if (!m_pieceInfo.IsLoaded())
        return 0;
    return BlockLengthOf(m_pieceInfo.MediaFileSize(), block);
}

bool CBlockManager::save_pice(uint32_t block, uint32_t offset, const void *source, uint32_t length, uint32_t blockSize)
{
    // Size 0 stands for block info not loaded or a block past the end; both are refused before
    // anything is allocated. In a 5 MiB file, blocks 0 and 1 must be 2097152 bytes and block 2
    // must be 1048576.
    const uint32_t expected = ExpectedBlockSize(block);
    if (expected == 0 || blockSize != expected)
        return false;
    if (!CBlockBuffer::FitsBlock(blockSize, offset, length) || (length != 0 && !source))
        return false;
    // An empty write succeeds without creating a buffer, but its block, size and offset have to
    // pass the checks first.
    if (length == 0)
        return true;

    // A new block's 2 MiB are allocated and zeroed outside the lock; when
    // another writer got there first, its buffer is the one used.
    std::shared_ptr<CBlockBuffer> fresh;
    if (!GetBlock(block)) {
        fresh = CBlockBuffer::Create(blockSize);
        if (!fresh)
            return false;
    }
    CBlockBuffer::StoredPieces stored;
    try {
        CLockGuard guard(m_lock);
        auto it = m_blocks.find(block);
        if (it == m_blocks.end()) {
            // The block can be unloaded between the lookup above and this lock, which leaves
            // neither a map entry nor a fresh buffer. It is then created here, under the lock.
            if (!fresh && !(fresh = CBlockBuffer::Create(blockSize)))
                return false;
            it = m_blocks.emplace(block, std::move(fresh)).first;
        }
        CBlockBuffer &buffer = *it->second;
        if (buffer.Size() != blockSize)
            return false;
        if (!buffer.SavePieces(offset, static_cast<const uint8_t *>(source), length, &stored))
            return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (m_log) {
        // The logged offset is rebuilt from the piece number, relative to the block. For a write
        // at offset 32768 the first piece is 2, so piece 3 is logged with offset 49152.
        const uint32_t first = offset / kPieceBytes;
        for (uint32_t i = 0; i < stored.count; ++i) {
            const uint32_t p = stored.piece[i];
            m_log->Log("save_pice", "\r\nblockNO=%d.offset=%d.picNO=%d.", static_cast<int>(block),
                       static_cast<int>(offset + (p - first) * kPieceBytes), static_cast<int>(p));
        }
    }
    return true;
}

std::shared_ptr<CBlockBuffer> CBlockManager::GetBlock(uint32_t block)
{
    // The reference is copied under the lock, so a concurrent unload_block cannot free the buffer
    // between the lookup and the return.
    CLockGuard guard(m_lock);
    auto it = m_blocks.find(block);
    return it == m_blocks.end() ? nullptr : it->second;
}

bool CBlockManager::unload_block(uint32_t block)
{
    std::shared_ptr<CBlockBuffer> removed;
    {
        CLockGuard guard(m_lock);
        auto it = m_blocks.find(block);
        if (it == m_blocks.end())
            return false;
        // Freed outside the lock when this was the last reference.
        removed = std::move(it->second);
        m_blocks.erase(it);
    }
    if (m_log)
        m_log->Log("unload_block", "\r\n Block_NO = %d.curBlock=%d.", static_cast<int>(block), static_cast<int>(block));
    return true;
}

bool CBlockManager::ReadMem(uint32_t block, uint32_t offset, void *destination, uint32_t length, uint32_t *count)
{
    // The lock is held through the copy, which keeps save_pice from changing the buffer meanwhile.
    CLockGuard guard(m_lock);
    auto it = m_blocks.find(block);
    if (it == m_blocks.end())
        return false;
    return it->second->CopyOut(offset, static_cast<uint8_t *>(destination), length, count);
}

bool CBlockManager::SetIndex(uint32_t size, const void *source)
{
    // Set tests for an existing copy and then publishes one; the lock makes that a single step, so
    // one of two concurrent callers gets true at most.
    CLockGuard guard(m_lock);
    return m_index.Set(size, static_cast<const uint8_t *>(source));
}

bool CBlockManager::ReadIndex(uint32_t offset, void *destination, uint32_t length, uint32_t *count)
{
    CLockGuard guard(m_lock);
    return m_index.Read(offset, static_cast<uint8_t *>(destination), length, count);
}

bool CBlockManager::IsPosAtIndexRang(uint32_t position)
{
    CLockGuard guard(m_lock);
    return PositionInIndexRange(m_pieceInfo.IndexOffset(), m_pieceInfo.IndexLength(), position);
}

void CBlockManager::ResetWaitStats()
{
    // These are two separate stores, so a concurrent reader may see one counter reset and the
    // other not yet.
    m_waitCount.store(0, std::memory_order_relaxed);
    m_totalWaitTime.store(0, std::memory_order_relaxed);
}

uint32_t CBlockManager::GetDelayTmCnt() const
{
    const uint32_t count = WaitCount();
    // The mask keeps long waits from spilling into the count's bits. With 3 waits of 4500 ms in
    // total the result is 3 << 16 | 4 = 196612.
    const uint32_t seconds = (TotalWaitTime() / 1000) & 0xFFFFu;
    return count << 16 | seconds;
}

}  // namespace quillon

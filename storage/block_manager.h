#pragma once
// Everything kept in memory about one content: its block-info object, the
// blocks being assembled from the download engine's writes until they are
// verified and stored, the copy of the media index, the wait statistics of
// player reads, and the stored blocks the player reads last took from the page
// file (CPlayerRunCache, whose lock is its own and also innermost).
//
// Shared by reference between the block-manager table and every read or write
// in progress. Its lock is innermost: no other lock is taken while it is held
// (log lines are written after it is released), so callers may hold a record's
// position lock, the write-protect event or the page file set's lock.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "blockinfo/file_piece_info.h"
#include "diag/log_sink.h"
#include "storage/block_buffer.h"
#include "storage/media_index.h"
#include "storage/player_block_cache.h"
#include "threads/lock.h"

namespace quillon {

class CBlockManager : public CPlayerRunCache {
public:
    // log receives the "save_pice" and "unload_block" lines; null: no logging.
    // The sink must outlive the block manager.
    explicit CBlockManager(CLogSink *log);
    ~CBlockManager();
    CBlockManager(const CBlockManager &) = delete;
    CBlockManager &operator=(const CBlockManager &) = delete;

    // Loads the content's block-info file (full path). Done once, by the open
    // path, before the block manager is shared.
    bool LoadBlockInfo(const char *path);
    bool LoadBlockInfoW(const wchar_t *path);
    // The block-info object. Its accessors are plain reads; it is changed only
    // by LoadBlockInfo.
    const CFilePieceInfo &PieceInfo() const { return m_pieceInfo; }
    CFilePieceInfo &PieceInfo() { return m_pieceInfo; }

    // Stores one write of block `block`, whose size is blockSize bytes, into
    // the block's buffer (created zero-filled by its first write). Pieces
    // already present keep their bytes. False, with nothing stored and no
    // buffer created, when the write is not made of whole pieces at piece
    // boundaries inside the block (see CBlockBuffer), when the block lies
    // beyond the content or blockSize is not its size, when blockSize differs
    // from the size the block's first write gave, or when memory is short.
    bool save_pice(uint32_t block, uint32_t offset, const void *source, uint32_t length, uint32_t blockSize);
    // The block's buffer, or empty when it is not in memory. A holder keeps the
    // bytes alive after unload_block; they never change once it is complete.
    std::shared_ptr<CBlockBuffer> GetBlock(uint32_t block);
    // True when the block was in memory and has been removed.
    bool unload_block(uint32_t block);
    // Copies length bytes of the block at offset, cut at the end of the block,
    // when every piece they need is present (CBlockBuffer::CopyOut). Not in
    // memory or offset beyond the block: false, count untouched; a missing
    // piece: false, count 0. count may be null.
    bool ReadMem(uint32_t block, uint32_t offset, void *destination, uint32_t length, uint32_t *count);

    // Keeps a copy of the media index when none exists yet; true when this
    // call created it.
    bool SetIndex(uint32_t size, const void *source);
    // Lock-free: the index copy, once made, stays until the block manager goes.
    bool HasIndex() const { return m_index.Has(); }
    // Reads the index copy at an offset from the index start (CMediaIndex).
    bool ReadIndex(uint32_t offset, void *destination, uint32_t length, uint32_t *count);
    // True when position lies in the block-info file's media index range.
    bool IsPosAtIndexRang(uint32_t position);

    // Wait statistics of player reads, read and written without the lock.
    // BeginWait counts a read that starts waiting (16 bits, wrapping); EndWait
    // adds the milliseconds it waited; both are reset when a handle of the
    // content is closed.
    void BeginWait() { m_waitCount.fetch_add(1, std::memory_order_relaxed); }
    void EndWait(uint32_t milliseconds) { m_totalWaitTime.fetch_add(milliseconds, std::memory_order_relaxed); }
    void ResetWaitStats();
    uint32_t TotalWaitTime() const { return m_totalWaitTime.load(std::memory_order_relaxed); }
    uint16_t WaitCount() const { return m_waitCount.load(std::memory_order_relaxed); }
    // Wait count in the high 16 bits, whole seconds waited (low 16 bits of
    // them) in the low 16 bits.
    uint32_t GetDelayTmCnt() const;

    // Counts writes and stores of the content, so that a waiting read can tell
    // whether anything arrived since it last looked.
    void NoteArrival() { m_arrivals.fetch_add(1); }
    uint32_t Arrivals() const { return m_arrivals.load(); }
    const std::atomic<uint32_t> &ArrivalCounter() const { return m_arrivals; }

private:
    // Size block `block` of the content must have; 0 when it lies beyond it.
    uint32_t ExpectedBlockSize(uint32_t block) const;

    CLock m_lock{kRankBlockManager, "block manager lock"};
    std::map<uint32_t, std::shared_ptr<CBlockBuffer>> m_blocks;
    CMediaIndex m_index;
    CLogSink *m_log;
    std::atomic<uint32_t> m_totalWaitTime;
    std::atomic<uint16_t> m_waitCount;
    CFilePieceInfo m_pieceInfo;
    std::atomic<uint32_t> m_arrivals{0};
};

}  // namespace quillon

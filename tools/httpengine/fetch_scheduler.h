#pragma once
// What to fetch next, from the library's notices. The order:
//   1. the blocks of the ranges that waiting reads asked for (0x40A), oldest
//      first, until they are stored;
//   2. the read-ahead window: the block the player is in (0x40B) and the
//      aheadBlocks after it;
//   3. the rest, onward from the play position and then from the start.
// A block the page file holds (a 0x40C entry), one stored or one being
// fetched is never handed out; a dropped block (0x40D) is missing again.
// Thread-safe: the receiver thread reports, the connections take work.
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace httpengine {

class FetchScheduler {
public:
    static const uint32_t kBlock = 2097152;
    static const uint32_t kNone = 0xFFFFFFFFu;

    FetchScheduler(uint32_t mediaSize, uint32_t aheadBlocks);

    uint32_t Blocks() const { return blocks_; }

    // The notices.
    void OnWaitNotice(uint32_t offset, uint32_t length);
    void OnPlayPosition(uint32_t offset);
    // bitmap: bit of block i = bit (7 - i % 8) of byte i / 8, over bitmapBytes bytes.
    void OnHeldBlocks(const uint8_t *bitmap, uint32_t bitmapBytes, uint32_t blockCount);
    void OnDropped(uint32_t block);

    // The next block to fetch, marked as being fetched; kNone when there is
    // nothing to hand out now.
    uint32_t Next();
    // The outcome of a fetch handed out by Next: stored, or back to missing.
    void Stored(uint32_t block);
    void Missing(uint32_t block);

    bool AllStored() const;
    uint32_t StoredCount() const;
    bool IsStored(uint32_t block) const;
    // Blocks the page file held when the engine learnt of them (never fetched).
    uint32_t HeldCount() const;

private:
    enum State : uint8_t { kMissing, kFetching, kStored };
    bool Take(uint32_t block);  // lock held

    const uint32_t blocks_;
    const uint32_t ahead_;
    mutable std::mutex mutex_;
    std::vector<State> state_;
    std::vector<bool> held_;
    std::deque<uint32_t> waits_;  // first blocks of the waiting ranges' blocks, oldest first
    uint32_t position_ = 0;       // the player's block
    uint32_t stored_ = 0, heldCount_ = 0;
};

}  // namespace httpengine

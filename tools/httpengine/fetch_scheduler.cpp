#include "fetch_scheduler.h"

#include <algorithm>

namespace httpengine {

FetchScheduler::FetchScheduler(uint32_t mediaSize, uint32_t aheadBlocks)
    : blocks_(static_cast<uint32_t>((static_cast<uint64_t>(mediaSize) + kBlock - 1) / kBlock)), ahead_(aheadBlocks),
      state_(blocks_, kMissing), held_(blocks_, false)
{
}

void FetchScheduler::OnWaitNotice(uint32_t offset, uint32_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset / kBlock >= blocks_)
        return;
    const uint64_t end = static_cast<uint64_t>(offset) + (length ? length : 1) - 1;
    const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(end / kBlock, blocks_ - 1));
    for (uint32_t b = offset / kBlock; b <= last; ++b)
        if (state_[b] != kStored && std::find(waits_.begin(), waits_.end(), b) == waits_.end())
            waits_.push_back(b);
    // A read that waits is where the player is.
    position_ = offset / kBlock;
}

void FetchScheduler::OnPlayPosition(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset / kBlock < blocks_)
        position_ = offset / kBlock;
}

void FetchScheduler::OnHeldBlocks(const uint8_t *bitmap, uint32_t bitmapBytes, uint32_t blockCount)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (bitmap == nullptr || blockCount != blocks_)
        return;  // not this content's geometry: nothing in it can be trusted for this content
    const uint32_t n = std::min<uint32_t>(blockCount, bitmapBytes * 8u);
    for (uint32_t b = 0; b < n; ++b)
        if ((bitmap[b / 8] >> (7 - b % 8)) & 1) {
            if (!held_[b]) {
                held_[b] = true;
                ++heldCount_;
            }
            if (state_[b] == kMissing) {
                state_[b] = kStored;
                ++stored_;
            }
        }
}

void FetchScheduler::OnDropped(uint32_t block)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (block >= blocks_ || state_[block] != kStored)
        return;
    state_[block] = kMissing;
    --stored_;
    if (held_[block]) {
        held_[block] = false;
        --heldCount_;
    }
}

bool FetchScheduler::Take(uint32_t block)
{
    if (block >= blocks_ || state_[block] != kMissing)
        return false;
    state_[block] = kFetching;
    return true;
}

uint32_t FetchScheduler::Next()
{
    std::lock_guard<std::mutex> lock(mutex_);
    while (!waits_.empty() && state_[waits_.front()] == kStored)
        waits_.pop_front();
    for (uint32_t b : waits_)
        if (Take(b))
            return b;
    const uint32_t windowEnd = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(position_) + ahead_, blocks_ - 1));
    for (uint32_t b = position_; b <= windowEnd; ++b)
        if (Take(b))
            return b;
    for (uint32_t i = 0; i < blocks_; ++i) {
        const uint32_t b = (position_ + i) % blocks_;
        if (Take(b))
            return b;
    }
    return kNone;
}

void FetchScheduler::Stored(uint32_t block)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (block < blocks_ && state_[block] == kFetching) {
        state_[block] = kStored;
        ++stored_;
    }
}

void FetchScheduler::Missing(uint32_t block)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (block < blocks_ && state_[block] == kFetching)
        state_[block] = kMissing;
}

bool FetchScheduler::AllStored() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_ == blocks_;
}

uint32_t FetchScheduler::StoredCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
}

bool FetchScheduler::IsStored(uint32_t block) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return block < blocks_ && state_[block] == kStored;
}

uint32_t FetchScheduler::HeldCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heldCount_;
}

}  // namespace httpengine

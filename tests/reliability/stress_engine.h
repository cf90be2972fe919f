#pragma once
// The download side of the stress test: for each content, the pieces still to
// deliver (ranges the players wait for first, then a scrambled order, at a
// bandwidth that spreads the content over a delivery time), and the host's
// receiver that turns the library's notices into such ranges.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "quillon.h"

namespace stress {

const uint32_t kPiece = 16384;
const uint32_t kBlock = 2097152;

class Delivery {
public:
    Delivery(const testhost::Content &content, DWORD deliverMs, uint32_t seed)
        : content_(content), deliverMs_(deliverMs), wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr))
    {
        const uint32_t pieces = Pieces();
        for (uint32_t p = 0; p < pieces; ++p)
            order_.push_back(p);
        std::mt19937 rng(seed);
        std::shuffle(order_.begin(), order_.end(), rng);
        delivered_.assign(pieces, 0);
        start_ = GetTickCount();
    }
    ~Delivery() { CloseHandle(wake_); }

    const testhost::Content &Content() const { return content_; }
    uint32_t Size() const { return static_cast<uint32_t>(content_.media.size()); }
    uint32_t Pieces() const { return (Size() + kPiece - 1) / kPiece; }
    HANDLE Wake() const { return wake_; }

    // A player needs [offset, offset + length): those pieces come next.
    void Prioritise(uint32_t offset, uint32_t length)
    {
        if (offset >= Size())
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t last = std::min<uint32_t>(Pieces() - 1, (offset + std::max<uint32_t>(length, 1) - 1) / kPiece);
        for (uint32_t p = offset / kPiece; p <= last; ++p)
            if (!delivered_[p])
                urgent_.push_back(p);
        SetEvent(wake_);
    }

    // The next piece to write now, if any: a wanted one, or the next of the
    // scrambled order once its time has come. The engine's bandwidth is what
    // delivers the whole content in the delivery time (a few pieces more may go
    // at once), so that players wait for data while it lasts.
    bool Next(uint32_t &piece)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t allowed = static_cast<uint64_t>(GetTickCount() - start_) * order_.size() / deliverMs_ + 8;
        if (sent_ >= allowed)
            return false;
        while (!urgent_.empty()) {
            piece = urgent_.front();
            urgent_.pop_front();
            if (!delivered_[piece])
                return true;
        }
        while (cursor_ < order_.size() && delivered_[order_[cursor_]])
            ++cursor_;
        if (cursor_ == order_.size())
            return false;
        piece = order_[cursor_];
        return true;
    }
    void Delivered(uint32_t piece)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++sent_;
        if (!delivered_[piece]) {
            delivered_[piece] = 1;
            ++count_;
        }
    }
    bool Complete()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_ == delivered_.size();
    }

private:
    const testhost::Content &content_;
    DWORD deliverMs_;
    HANDLE wake_;
    DWORD start_ = 0;
    std::mutex mutex_;
    std::vector<uint32_t> order_;
    std::vector<uint8_t> delivered_;
    size_t cursor_ = 0, count_ = 0;
    uint64_t sent_ = 0;
    std::deque<uint32_t> urgent_;
};

// The host's receiver thread: a wait notice (0x40A) puts its range first, a
// block change (0x40B) the next 512 KiB after the new position. The notice
// records are rewritten in place by the library, so a late look may see a newer
// notice; a content ID that matches none is ignored.
class Receiver {
public:
    Receiver(std::vector<Delivery *> deliveries, std::atomic<uint64_t> &waits, std::atomic<uint64_t> &changes,
             std::atomic<uint64_t> &failed)
        : deliveries_(std::move(deliveries)), waits_(waits), changes_(changes), failed_(failed)
    {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &Receiver::Loop, this, 0, &id_);
        WaitForSingleObject(ready_, 10000);
    }
    ~Receiver()
    {
        PostThreadMessageA(id_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    DWORD Id() const { return id_; }

private:
    static DWORD WINAPI Loop(void *self)
    {
        static_cast<Receiver *>(self)->Run();
        return 0;
    }
    void Run()
    {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == QUILLON_MSG_WAIT_FAILED) {
                ++failed_;
                continue;
            }
            const QuillonReadNotice *n = reinterpret_cast<const QuillonReadNotice *>(msg.wParam);
            if (n == nullptr || (msg.message != QUILLON_MSG_WAIT_NOTICE && msg.message != QUILLON_MSG_BLOCK_CHANGE))
                continue;
            const uint32_t offset = n->offset, length = n->length, idLength = n->id_length;
            char id[33] = {0};
            if (idLength == 32)
                std::memcpy(id, QuillonNoticeContentId(n), 32);
            const bool wait = msg.message == QUILLON_MSG_WAIT_NOTICE;
            ++(wait ? waits_ : changes_);
            for (Delivery *d : deliveries_)
                if (d->Content().id == id)
                    d->Prioritise(offset, wait ? std::max<uint32_t>(length, 262144) : 524288);
        }
    }

    std::vector<Delivery *> deliveries_;
    std::atomic<uint64_t> &waits_, &changes_, &failed_;
    HANDLE ready_ = nullptr, thread_ = nullptr;
    DWORD id_ = 0;
};

}  // namespace stress

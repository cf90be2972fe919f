#pragma once
// A simulated download engine for host programs: it opens the content's
// "block" path and writes the media in 16 KiB pieces, in a scrambled order, at
// a chosen rate, with latency and loss, and fetches first the ranges a player
// waits for or moves to (0x40A and 0x40B notices, given by the host's receiver).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "media_source.h"
#include "quillon.h"

namespace testhost {

struct EngineOptions {
    double bytesPerSecond = 0;  // 0: as fast as possible
    DWORD latencyMs = 0;        // delay before a requested range starts arriving
    double loss = 0;            // share of pieces lost on the way; each is asked for again
    DWORD retryMs = 0;          // when a lost piece is asked for again; 0: 4 x latency, at least 100 ms
    uint32_t seed = 1;          // order of the scramble and of the losses
    uint32_t windowBlocks = 0;  // pieces are scrambled within groups of this many blocks; 0: the whole file
    uint32_t aheadPieces = 64;  // pieces fetched after a requested position
    DWORD rampMs = 0;           // the rate grows from a quarter to all of it over this time (peers joining)
};

class DownloadEngine {
public:
    static constexpr uint32_t kPiece = 16384;
    static constexpr uint32_t kBlock = 2097152;
    static constexpr uint32_t kPiecesPerBlock = kBlock / kPiece;

    DownloadEngine(const std::string &blockPath, MediaSource &media, EngineOptions options)
        : path_(blockPath), media_(media), options_(options), rng_(options.seed)
    {
        Init();
    }
    // The media held in memory by the caller (it must outlive the engine).
    DownloadEngine(const std::string &blockPath, const std::vector<uint8_t> &media, EngineOptions options)
        : path_(blockPath), own_(new MemoryMedia(media)), media_(*own_), options_(options), rng_(options.seed)
    {
        Init();
    }
    ~DownloadEngine() { Stop(); }

    // Called on the engine's thread after every piece sent and when all are
    // in. Set it before Start.
    void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // Not inlined: a caller that started the library since it last called
    // CreateFileA could otherwise reach the old import slot.
    __attribute__((noinline)) bool Start()
    {
        handle_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            return false;
        startTick_ = GetTickCount();
        thread_ = CreateThread(nullptr, 0, &DownloadEngine::Loop, this, 0, nullptr);
        return thread_ != nullptr;
    }
    void Stop()
    {
        stop_ = true;
        if (thread_) {
            WaitForSingleObject(thread_, 60000);
            CloseHandle(thread_);
            thread_ = nullptr;
        }
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }
    // Waits until every piece was written (or the limit passes).
    bool WaitDone(DWORD ms) { return thread_ == nullptr || WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0; }

    // The host's receiver: fetch this range next, once the request has
    // reached the peers (latency). Newer requests come first.
    void Prioritise(uint32_t offset, uint32_t length)
    {
        if (Pieces() == 0 || offset >= media_.Size())
            return;
        Request r;
        r.first = offset / kPiece;
        uint64_t end = static_cast<uint64_t>(offset) + (length ? length : 1) - 1;
        r.last = std::min<uint64_t>(end / kPiece + options_.aheadPieces, Pieces() - 1);
        r.next = r.first;
        r.due = GetTickCount() + options_.latencyMs;
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_front(r);
        if (requests_.size() > kMaxRequests)
            requests_.pop_back();
    }

    uint32_t Pieces() const { return static_cast<uint32_t>(written_.size()); }
    uint32_t Blocks() const { return static_cast<uint32_t>(blockPieces_.size()); }
    uint32_t PiecesWritten() const { return piecesWritten_; }
    uint32_t PiecesLost() const { return piecesLost_; }
    uint32_t WritesRefused() const { return writesRefused_; }
    uint32_t ReadErrors() const { return readErrors_; }
    uint64_t BytesWritten() const { return bytesWritten_; }
    uint32_t BlocksStored() const { return blocksStored_; }
    bool Done() const { return done_; }
    DWORD StartTick() const { return startTick_; }
    DWORD DoneTick() const { return doneTick_; }
    // GetTickCount when each block got its last piece accepted; 0 while it has
    // not (a block whose check failed is back at 0).
    std::vector<DWORD> BlockStoredTicks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blockStoredTick_;
    }

private:
    static const size_t kMaxRequests = 32;

    struct Request {
        uint32_t first, last, next;  // pieces first..last; next: the next one to ask for
        DWORD due;                   // GetTickCount from which pieces arrive
    };
    struct Retry {
        uint32_t piece;
        DWORD due;
    };

    void Init()
    {
        const uint32_t size = media_.Size();
        const uint32_t pieces = static_cast<uint32_t>((static_cast<uint64_t>(size) + kPiece - 1) / kPiece);
        order_.reserve(pieces);
        for (uint32_t p = 0; p < pieces; ++p)
            order_.push_back(p);
        const uint32_t group = options_.windowBlocks ? options_.windowBlocks * kPiecesPerBlock : pieces;
        for (uint32_t at = 0; at < pieces; at += group)
            std::shuffle(order_.begin() + at, order_.begin() + std::min(pieces, at + group), rng_);
        written_.assign(pieces, 0);
        blockPieces_.assign((pieces + kPiecesPerBlock - 1) / kPiecesPerBlock, 0);
        blockStoredTick_.assign(blockPieces_.size(), 0);
        if (options_.retryMs == 0)
            options_.retryMs = std::max<DWORD>(100, 4 * options_.latencyMs);
    }

    uint32_t PiecesInBlock(uint32_t b) const { return std::min(kPiecesPerBlock, Pieces() - b * kPiecesPerBlock); }

    static DWORD WINAPI Loop(void *self)
    {
        static_cast<DownloadEngine *>(self)->Run();
        return 0;
    }

    // The piece to send now: a due request (newest first), then a due retry,
    // then the scrambled order. false with all set when every piece is in.
    bool NextPiece(uint32_t &piece, bool &all)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const DWORD now = GetTickCount();
        all = false;
        for (auto it = requests_.begin(); it != requests_.end();) {
            if (static_cast<LONG>(now - it->due) < 0) {
                ++it;
                continue;
            }
            while (it->next <= it->last && written_[it->next])
                ++it->next;
            if (it->next > it->last) {
                it = requests_.erase(it);
                continue;
            }
            piece = it->next++;
            return true;
        }
        while (!retries_.empty() && static_cast<LONG>(now - retries_.front().due) >= 0) {
            const uint32_t p = retries_.front().piece;
            retries_.pop_front();
            if (!written_[p]) {
                piece = p;
                return true;
            }
        }
        while (cursor_ < order_.size() && written_[order_[cursor_]])
            ++cursor_;
        if (cursor_ < order_.size()) {
            piece = order_[cursor_++];
            return true;
        }
        if (piecesWritten_ == Pieces()) {
            all = true;
            return false;
        }
        if (retries_.empty() && requests_.empty())
            cursor_ = 0;  // a piece was left behind: look through the order again
        return false;
    }

    static double NowMs()
    {
        LARGE_INTEGER c, f;
        QueryPerformanceCounter(&c);
        QueryPerformanceFrequency(&f);
        return c.QuadPart * 1000.0 / f.QuadPart;
    }

    // Holds the thread for the time the piece takes at the chosen rate. Time
    // lost to a late wake-up is made up, time spent idle is not (a burst of at
    // most 50 ms).
    void Pace(uint32_t length)
    {
        if (options_.bytesPerSecond <= 0)
            return;
        const double now = NowMs();
        if (nextSend_ < now - 50)
            nextSend_ = now - 50;
        double rate = options_.bytesPerSecond;
        const DWORD since = GetTickCount() - startTick_;
        if (since < options_.rampMs)
            rate *= 0.25 + 0.75 * since / options_.rampMs;
        nextSend_ += length * 1000.0 / rate;
        if (nextSend_ > now + 1)
            Sleep(static_cast<DWORD>(nextSend_ - now));
    }

    void Run()
    {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        std::vector<uint8_t> buffer(kPiece);
        while (!stop_) {
            uint32_t p;
            bool all;
            if (!NextPiece(p, all)) {
                if (all)
                    break;
                Sleep(1);
                continue;
            }
            const uint32_t offset = p * kPiece;
            const uint32_t length = PieceLength(p);
            Pace(length);
            if (options_.loss > 0 && chance(rng_) < options_.loss) {
                // Lost on the way: asked for again when the request times out.
                ++piecesLost_;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    retries_.push_back(Retry{p, GetTickCount() + options_.retryMs});
                }
                Notify();
                continue;
            }
            if (!media_.Read(offset, buffer.data(), length)) {
                ++readErrors_;
                std::lock_guard<std::mutex> lock(mutex_);
                retries_.push_back(Retry{p, GetTickCount() + options_.retryMs});
                continue;
            }
            SetFilePointer(handle_, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
            DWORD n = 0;
            const BOOL ok = WriteFile(handle_, buffer.data(), length, &n, nullptr);
            Account(p, ok);
            Notify();
        }
        if (piecesWritten_ == Pieces()) {
            doneTick_ = GetTickCount();
            done_ = true;
        }
        Notify();
    }

    void Notify()
    {
        if (observer_)
            observer_();
    }

    // The outcome of a write of piece p.
    void Account(uint32_t p, BOOL ok)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t b = p / kPiecesPerBlock;
        if (ok) {
            written_[p] = 1;
            ++piecesWritten_;
            bytesWritten_ += PieceLength(p);
            if (++blockPieces_[b] == PiecesInBlock(b)) {
                blockStoredTick_[b] = GetTickCount();
                ++blocksStored_;
            }
            return;
        }
        // The block failed its check or was not stored: its pieces must all
        // be written again.
        ++writesRefused_;
        const uint32_t first = b * kPiecesPerBlock;
        for (uint32_t q = first; q < first + PiecesInBlock(b); ++q) {
            if (written_[q]) {
                written_[q] = 0;
                --piecesWritten_;
                bytesWritten_ -= PieceLength(q);
            }
            retries_.push_back(Retry{q, GetTickCount()});
        }
        blockPieces_[b] = 0;
    }

    uint32_t PieceLength(uint32_t p) const { return std::min(kPiece, media_.Size() - p * kPiece); }

    std::string path_;
    std::function<void()> observer_;
    std::unique_ptr<MediaSource> own_;
    MediaSource &media_;
    EngineOptions options_;
    std::mt19937 rng_;
    std::vector<uint32_t> order_;
    std::vector<uint8_t> written_;
    std::vector<uint32_t> blockPieces_;
    std::vector<DWORD> blockStoredTick_;
    size_t cursor_ = 0;
    std::deque<Request> requests_;
    std::deque<Retry> retries_;
    double nextSend_ = 0;
    mutable std::mutex mutex_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE thread_ = nullptr;
    DWORD startTick_ = 0;
    std::atomic<DWORD> doneTick_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> piecesWritten_{0};
    std::atomic<uint32_t> piecesLost_{0};
    std::atomic<uint32_t> writesRefused_{0};
    std::atomic<uint32_t> readErrors_{0};
    std::atomic<uint32_t> blocksStored_{0};
    std::atomic<uint64_t> bytesWritten_{0};
};

}  // namespace testhost

namespace testhost {

// The host's receiver thread: registered for 0x40A and 0x40B, it moves the range
// a player waits for, or the position it moved to, to the front of the engine.
// It also counts 0x40F and, when registered for it, 0x40D (whose copy it frees).
class SteeringReceiver {
public:
    explicit SteeringReceiver(DownloadEngine &engine) : engine_(engine)
    {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &SteeringReceiver::Loop, this, 0, &id_);
        WaitForSingleObject(ready_, 10000);
    }
    ~SteeringReceiver()
    {
        PostThreadMessageA(id_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    DWORD Id() const { return id_; }
    // Called on the receiver's thread after every message. Set it before
    // registering the receiver.
    void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }
    uint32_t WaitNotices() const { return waits_; }
    uint32_t BlockChanges() const { return changes_; }
    uint32_t WaitFailures() const { return failures_; }
    uint32_t BlocksDropped() const { return drops_; }
    // GetTickCount of the first 0x40B (the player's first read); 0 before it.
    DWORD FirstBlockChangeTick() const { return firstChange_; }

private:
    static DWORD WINAPI Loop(void *self)
    {
        SteeringReceiver *r = static_cast<SteeringReceiver *>(self);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(r->ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            const QuillonReadNotice *n = reinterpret_cast<const QuillonReadNotice *>(msg.wParam);
            if (msg.message == QUILLON_MSG_WAIT_NOTICE && n) {
                ++r->waits_;
                r->engine_.Prioritise(n->offset, n->length);
            } else if (msg.message == QUILLON_MSG_BLOCK_CHANGE && n) {
                if (r->changes_++ == 0)
                    r->firstChange_ = GetTickCount();
                r->engine_.Prioritise(n->offset, 0);
            } else if (msg.message == QUILLON_MSG_WAIT_FAILED) {
                ++r->failures_;
            } else if (msg.message == QUILLON_MSG_BLOCK_DROPPED) {
                ++r->drops_;
                if (msg.wParam)
                    HeapFree(GetProcessHeap(), 0, reinterpret_cast<void *>(msg.wParam));
            }
            if (r->observer_)
                r->observer_();
        }
        return 0;
    }

    DownloadEngine &engine_;
    std::function<void()> observer_;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
    std::atomic<uint32_t> waits_{0}, changes_{0}, failures_{0}, drops_{0};
    std::atomic<DWORD> firstChange_{0};
};

}  // namespace testhost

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
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "quillon.h"

namespace testhost {

struct EngineOptions {
    double bytesPerSecond = 0;   // 0: as fast as possible
    DWORD latencyMs = 0;         // delay before a requested range starts arriving
    double loss = 0;             // share of pieces lost and sent again later
    uint32_t seed = 1;           // order of the scramble
    uint32_t aheadPieces = 64;   // pieces fetched after a requested position
};

class DownloadEngine {
public:
    static constexpr uint32_t kPiece = 16384;

    DownloadEngine(const std::string &blockPath, const std::vector<uint8_t> &media, EngineOptions options)
        : path_(blockPath), media_(media), options_(options), rng_(options.seed)
    {
        uint32_t pieces = static_cast<uint32_t>((media.size() + kPiece - 1) / kPiece);
        for (uint32_t p = 0; p < pieces; ++p)
            order_.push_back(p);
        std::shuffle(order_.begin(), order_.end(), rng_);
        written_.assign(pieces, 0);
    }
    ~DownloadEngine() { Stop(); }

    bool Start()
    {
        handle_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            return false;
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

    // The host's receiver: fetch this range next.
    void Prioritise(uint32_t offset, uint32_t length)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t first = offset / kPiece;
        uint32_t last = (offset + (length ? length : 1) - 1) / kPiece + options_.aheadPieces;
        for (uint32_t p = std::min<uint32_t>(last, Pieces() - 1) + 1; p-- > first;)
            urgent_.push_front(p);
        urgentSince_ = GetTickCount();
    }

    uint32_t Pieces() const { return static_cast<uint32_t>(written_.size()); }
    uint32_t PiecesWritten() const { return piecesWritten_; }
    uint32_t WritesRefused() const { return writesRefused_; }
    uint64_t BytesWritten() const { return bytesWritten_; }

private:
    static DWORD WINAPI Loop(void *self)
    {
        static_cast<DownloadEngine *>(self)->Run();
        return 0;
    }

    bool NextPiece(uint32_t &piece)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!urgent_.empty()) {
            uint32_t p = urgent_.front();
            if (written_[p]) {
                urgent_.pop_front();
                continue;
            }
            if (GetTickCount() - urgentSince_ < options_.latencyMs)
                break;  // the request is still on its way to the peers
            urgent_.pop_front();
            piece = p;
            return true;
        }
        while (cursor_ < order_.size() && written_[order_[cursor_]])
            ++cursor_;
        if (cursor_ == order_.size())
            return false;
        piece = order_[cursor_];
        return true;
    }

    void Run()
    {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        DWORD start = GetTickCount();
        uint64_t sent = 0;
        while (!stop_) {
            uint32_t p;
            if (!NextPiece(p)) {
                bool all;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    all = std::all_of(written_.begin(), written_.end(), [](uint8_t w) { return w != 0; });
                }
                if (all)
                    return;
                Sleep(1);
                continue;
            }
            uint32_t offset = p * kPiece;
            uint32_t length = static_cast<uint32_t>(std::min<size_t>(kPiece, media_.size() - offset));
            if (options_.bytesPerSecond > 0) {
                sent += length;
                double due = sent * 1000.0 / options_.bytesPerSecond;
                DWORD elapsed = GetTickCount() - start;
                if (due > elapsed)
                    Sleep(static_cast<DWORD>(due - elapsed));
            }
            if (options_.loss > 0 && chance(rng_) < options_.loss)
                continue;  // lost on the way: it comes round again
            SetFilePointer(handle_, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
            DWORD n = 0;
            BOOL ok = WriteFile(handle_, media_.data() + offset, length, &n, nullptr);
            std::lock_guard<std::mutex> lock(mutex_);
            if (ok) {
                written_[p] = 1;
                ++piecesWritten_;
                bytesWritten_ += length;
            } else {
                // The block failed its check or was not stored: its pieces
                // must all be written again.
                ++writesRefused_;
                uint32_t first = (offset / 2097152) * (2097152 / kPiece);
                for (uint32_t q = first; q < first + 2097152 / kPiece && q < Pieces(); ++q)
                    written_[q] = 0;
                cursor_ = 0;
            }
        }
    }

    std::string path_;
    const std::vector<uint8_t> &media_;
    EngineOptions options_;
    std::mt19937 rng_;
    std::vector<uint32_t> order_;
    std::vector<uint8_t> written_;
    size_t cursor_ = 0;
    std::deque<uint32_t> urgent_;
    DWORD urgentSince_ = 0;
    std::mutex mutex_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> piecesWritten_{0};
    std::atomic<uint32_t> writesRefused_{0};
    std::atomic<uint64_t> bytesWritten_{0};
};

}  // namespace testhost

namespace testhost {

// The host's receiver thread: registered for 0x40A and 0x40B, it moves the range
// a player waits for, or the position it moved to, to the front of the engine.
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
    uint32_t WaitNotices() const { return waits_; }
    uint32_t BlockChanges() const { return changes_; }
    uint32_t WaitFailures() const { return failures_; }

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
                ++r->changes_;
                r->engine_.Prioritise(n->offset, 0);
            } else if (msg.message == QUILLON_MSG_WAIT_FAILED) {
                ++r->failures_;
            }
        }
        return 0;
    }

    DownloadEngine &engine_;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
    std::atomic<uint32_t> waits_{0}, changes_{0}, failures_{0};
};

}  // namespace testhost

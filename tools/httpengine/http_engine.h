#pragma once
// The reference download engine: it fetches a content's media from an HTTP
// origin by Range requests, a whole 2 MiB block or less each, over a few
// connections at once, in the order the library's notices call for
// (FetchScheduler), checks every answer before writing it (CheckRangeHead),
// and writes it through the content's "block" path (BlockWriter).
//
// A request that fails on the way (no answer, a broken transfer, a 5xx) is
// asked again after a pause that grows from retryFirstMs to retryMaxMs; when
// nothing has come from the origin for giveUpMs the run ends. A block that
// the library refuses (its check failed) or whose read-back differs is
// fetched again; its third failure ends the run, naming the block. An answer
// that shows the origin cannot serve the content (the server ignores Range,
// 404, another length or validator) ends the run at once, before anything
// of it is written.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "block_writer.h"
#include "fetch_scheduler.h"
#include "http_origin.h"
#include "response_check.h"

namespace httpengine {

struct EngineSettings {
    uint32_t connections = 4;    // requests under way at once
    uint32_t aheadBlocks = 4;    // read-ahead window after the player's block
    uint32_t maxFailures = 3;    // checks a block may fail before the run ends
    DWORD retryFirstMs = 200;    // first pause before a failed request is asked again
    DWORD retryMaxMs = 3000;     // the pause doubles up to this
    DWORD giveUpMs = 120000;     // the run ends when nothing came for this long
    bool readBack = true;        // read the last piece of each stored block back
};

struct EngineCounters {
    uint32_t requests = 0;       // HTTP requests sent
    uint64_t bytesReceived = 0;  // body bytes of accepted answers
    uint64_t bytesWritten = 0;   // bytes of the writes the library accepted (rewrites included)
    uint32_t retries = 0;        // requests asked again after a passing fault
    uint32_t refetches = 0;      // blocks fetched again after failing their check
    uint32_t blocksStored = 0;   // blocks stored (by this engine or held by the page file)
    uint32_t blocksHeld = 0;     // blocks the page file already held
    uint32_t blocks = 0;
    uint32_t waitsServed = 0;    // 0x40A ranges taken
};

class HttpEngine {
public:
    HttpEngine(const OriginUrl &media, uint32_t mediaSize, EngineSettings settings);
    ~HttpEngine();
    HttpEngine(const HttpEngine &) = delete;
    HttpEngine &operator=(const HttpEngine &) = delete;

    // Called on a connection's thread, with no lock of the engine held, when
    // a block's bytes have all come (before the library is handed them), when
    // a block is stored and when the run fails: a host that copies the
    // counters elsewhere sees them current before a player can read the
    // block. Set it before Start.
    void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // Opens the block path and starts the connections. Call it after the
    // library has started. false with a reason.
    bool Start(const std::string &blockPath, std::string *error);
    // Ends the connections (each within its request's timeouts) and closes the block path.
    void Stop();

    // The notices, from the host's receiver thread.
    void OnWaitNotice(uint32_t offset, uint32_t length);
    void OnPlayPosition(uint32_t offset);
    void OnHeldBlocks(const uint8_t *bitmap, uint32_t bitmapBytes, uint32_t blockCount);
    void OnDropped(uint32_t block);

    // Waits up to ms until every block is stored or the run has failed.
    bool WaitFinished(DWORD ms);
    bool Done() const { return done_; }
    bool Failed() const { return failed_; }
    std::string Error() const;
    // The block whose third failed check ended the run; FetchScheduler::kNone otherwise.
    uint32_t FailedBlock() const { return failedBlock_; }

    EngineCounters Counters() const;
    // The blocks being fetched now, and where from, for a progress line.
    std::vector<uint32_t> Fetching() const;
    std::string Origin() const { return HostAndPort(url_); }
    uint32_t Blocks() const { return scheduler_.Blocks(); }
    bool IsStored(uint32_t block) const { return scheduler_.IsStored(block); }
    DWORD StartTick() const { return startTick_; }
    DWORD DoneTick() const { return doneTick_; }
    // GetTickCount when each block was stored; 0 while it is not.
    std::vector<DWORD> BlockStoredTicks() const;

private:
    struct Worker;
    static DWORD WINAPI WorkerMain(void *self);
    void RunWorker(Worker &w);
    // One fetch of block b; true when the block is settled (stored, or put
    // back for another fetch), false when the worker should pause (passing fault).
    bool FetchBlock(Worker &w, uint32_t block);
    void BlockFailed(uint32_t block, const std::string &why);
    void Fail(const std::string &why, uint32_t block = FetchScheduler::kNone);
    void CheckDone();
    void Wake() { SetEvent(wake_); }
    void Notify()
    {
        if (observer_)
            observer_();
    }
    bool Pause(DWORD ms);  // false when stopping

    OriginUrl url_;
    uint32_t size_;
    EngineSettings settings_;
    HttpSession session_;
    FetchScheduler scheduler_;
    BlockWriter writer_;
    std::vector<std::unique_ptr<Worker>> workers_;
    HANDLE stopEvent_ = nullptr, wake_ = nullptr, finished_ = nullptr;
    std::function<void()> observer_;

    mutable std::mutex mutex_;  // the fields below
    Validators validators_;
    std::string error_;
    std::vector<uint32_t> failures_;
    std::vector<uint32_t> fetching_;
    std::vector<DWORD> storedTick_;
    EngineCounters counters_;
    DWORD lastProgress_ = 0;  // GetTickCount of the last byte that came from the origin

    std::atomic<bool> stop_{false}, done_{false}, failed_{false};
    std::atomic<uint32_t> failedBlock_{FetchScheduler::kNone};
    DWORD startTick_ = 0;
    std::atomic<DWORD> doneTick_{0};
};

}  // namespace httpengine

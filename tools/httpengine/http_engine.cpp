#include "http_engine.h"

#include <algorithm>
#include <cstring>

#include "range_fetcher.h"

namespace httpengine {

struct HttpEngine::Worker {
    HttpEngine *engine = nullptr;
    std::unique_ptr<RangeFetcher> fetcher;
    std::vector<uint8_t> buffer;
    HANDLE thread = nullptr;
    uint32_t faults = 0;  // passing faults in a row
};

HttpEngine::HttpEngine(const OriginUrl &media, uint32_t mediaSize, EngineSettings settings)
    : url_(media), size_(mediaSize), settings_(settings), scheduler_(mediaSize, settings.aheadBlocks)
{
    if (settings_.connections == 0)
        settings_.connections = 1;
    if (settings_.maxFailures == 0)
        settings_.maxFailures = 1;
    failures_.assign(scheduler_.Blocks(), 0);
    storedTick_.assign(scheduler_.Blocks(), 0);
    counters_.blocks = scheduler_.Blocks();
    stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    finished_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

HttpEngine::~HttpEngine()
{
    Stop();
    for (HANDLE h : {stopEvent_, wake_, finished_})
        if (h)
            CloseHandle(h);
}

bool HttpEngine::Start(const std::string &blockPath, std::string *error)
{
    if (!stopEvent_ || !wake_ || !finished_) {
        if (error)
            *error = "cannot create the engine's events";
        return false;
    }
    if (size_ == 0 || scheduler_.Blocks() == 0) {
        if (error)
            *error = "the media is empty";
        return false;
    }
    if (!session_.Open(error))
        return false;
    if (!writer_.Open(blockPath)) {
        if (error)
            *error = "cannot open " + blockPath + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    startTick_ = GetTickCount();
    lastProgress_ = startTick_;
    for (uint32_t i = 0; i < settings_.connections; ++i) {
        std::unique_ptr<Worker> w(new Worker);
        w->engine = this;
        w->fetcher.reset(new RangeFetcher(session_, url_));
        w->buffer.resize(FetchScheduler::kBlock);
        w->thread = CreateThread(nullptr, 0, &HttpEngine::WorkerMain, w.get(), 0, nullptr);
        if (w->thread == nullptr) {
            if (error)
                *error = "cannot start a connection thread";
            workers_.push_back(std::move(w));
            Stop();
            return false;
        }
        workers_.push_back(std::move(w));
    }
    CheckDone();
    return true;
}

void HttpEngine::Stop()
{
    stop_ = true;
    if (stopEvent_)
        SetEvent(stopEvent_);
    for (auto &w : workers_)
        if (w->thread) {
            // A request under way ends within the session's timeouts.
            WaitForSingleObject(w->thread, 60000);
            CloseHandle(w->thread);
            w->thread = nullptr;
        }
    workers_.clear();
    writer_.Close();
}

void HttpEngine::OnWaitNotice(uint32_t offset, uint32_t length)
{
    scheduler_.OnWaitNotice(offset, length);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counters_.waitsServed;
    }
    Wake();
}

void HttpEngine::OnPlayPosition(uint32_t offset)
{
    scheduler_.OnPlayPosition(offset);
    Wake();
}

void HttpEngine::OnHeldBlocks(const uint8_t *bitmap, uint32_t bitmapBytes, uint32_t blockCount)
{
    scheduler_.OnHeldBlocks(bitmap, bitmapBytes, blockCount);
    CheckDone();
    Wake();
}

void HttpEngine::OnDropped(uint32_t block)
{
    scheduler_.OnDropped(block);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (block < storedTick_.size())
            storedTick_[block] = 0;
    }
    Wake();
}

bool HttpEngine::WaitFinished(DWORD ms)
{
    return finished_ && WaitForSingleObject(finished_, ms) == WAIT_OBJECT_0;
}

std::string HttpEngine::Error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

EngineCounters HttpEngine::Counters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    EngineCounters c = counters_;
    c.blocksStored = scheduler_.StoredCount();
    c.blocksHeld = scheduler_.HeldCount();
    return c;
}

std::vector<uint32_t> HttpEngine::Fetching() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> out = fetching_;
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<DWORD> HttpEngine::BlockStoredTicks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return storedTick_;
}

DWORD WINAPI HttpEngine::WorkerMain(void *self)
{
    Worker *w = static_cast<Worker *>(self);
    w->engine->RunWorker(*w);
    return 0;
}

bool HttpEngine::Pause(DWORD ms)
{
    return WaitForSingleObject(stopEvent_, ms) == WAIT_TIMEOUT && !stop_;
}

void HttpEngine::Fail(const std::string &why, uint32_t block)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_)
            return;
        error_ = why;
        failedBlock_ = block;
        failed_ = true;
    }
    stop_ = true;
    SetEvent(stopEvent_);
    Notify();
    SetEvent(finished_);
}

void HttpEngine::CheckDone()
{
    if (!done_ && scheduler_.AllStored()) {
        doneTick_ = GetTickCount();
        done_ = true;
        SetEvent(finished_);
    }
}

void HttpEngine::RunWorker(Worker &w)
{
    while (!stop_ && !done_) {
        const uint32_t block = scheduler_.Next();
        if (block == FetchScheduler::kNone) {
            // Nothing to hand out now: every missing block is being fetched.
            // A notice or a block put back wakes one connection; the limit
            // lets the others look again too.
            HANDLE events[2] = {stopEvent_, wake_};
            WaitForMultipleObjects(2, events, FALSE, 100);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fetching_.push_back(block);
        }
        const bool settled = FetchBlock(w, block);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fetching_.erase(std::find(fetching_.begin(), fetching_.end(), block));
        }
        Wake();
        if (settled) {
            w.faults = 0;
            continue;
        }
        DWORD silentMs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counters_.retries;
            silentMs = GetTickCount() - lastProgress_;
        }
        if (silentMs >= settings_.giveUpMs) {
            Fail("nothing came from " + url_.text + " for " + std::to_string(silentMs / 1000) + " s: " + Error());
            return;
        }
        // A growing pause: 1, 2, 4, ... times the first, up to the longest.
        DWORD pause = settings_.retryFirstMs;
        for (uint32_t i = 0; i < w.faults && pause < settings_.retryMaxMs; ++i)
            pause *= 2;
        ++w.faults;
        if (!Pause(std::min(pause, settings_.retryMaxMs)))
            return;
    }
}

bool HttpEngine::FetchBlock(Worker &w, uint32_t block)
{
    const uint32_t offset = block * FetchScheduler::kBlock;
    const uint32_t length = std::min(FetchScheduler::kBlock, size_ - offset);
    uint32_t filled = 0, written = 0;
    bool refused = false;
    std::string sinkWhy;
    auto check = [&](const ResponseHead &head, std::string &why) {
        std::lock_guard<std::mutex> lock(mutex_);
        return CheckRangeHead(head, offset, length, size_, validators_, why);
    };
    auto sink = [&](const uint8_t *data, size_t n) {
        if (stop_)
            return false;
        if (n > length - filled) {
            sinkWhy = "the server sent more than the " + std::to_string(length) + " bytes asked for at " +
                      std::to_string(offset);
            return false;
        }
        std::memcpy(w.buffer.data() + filled, data, n);
        filled += static_cast<uint32_t>(n);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            counters_.bytesReceived += n;
            lastProgress_ = GetTickCount();
        }
        // The library serves a player from the pieces of a block it is still
        // assembling, before the block's check: the block goes to it in one
        // write once all of it is here, so that a block that fails its check
        // is refused before a player can read any of it.
        if (filled < length)
            return true;
        Notify();
        const uint32_t ready = length - written;
        if (!writer_.Write(offset + written, w.buffer.data() + written, ready)) {
            refused = true;
            return false;
        }
        written += ready;
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.bytesWritten += ready;
        return true;
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counters_.requests;
    }
    const FetchResult r = w.fetcher->Get(offset, length, check, sink);
    if (r.status == FetchStatus::kFatal) {
        Fail(r.why);
        scheduler_.Missing(block);
        return true;
    }
    if (r.status == FetchStatus::kStopped && !refused) {
        if (!sinkWhy.empty())
            Fail(sinkWhy);
        scheduler_.Missing(block);
        return true;
    }
    if (r.status == FetchStatus::kTransient) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = r.why;  // the latest passing fault, for the message if the origin never comes back
        }
        // The pieces written so far stay with the block being assembled; a
        // new fetch writes them all again.
        scheduler_.Missing(block);
        return false;
    }
    if (refused) {
        BlockFailed(block, "the library refused it (its check failed)");
        return true;
    }
    if (written != length) {
        Fail("the answer for block " + std::to_string(block) + " ended after " + std::to_string(written) + " of " +
             std::to_string(length) + " bytes");
        scheduler_.Missing(block);
        return true;
    }
    if (settings_.readBack) {
        const uint32_t last = (length - 1) / BlockWriter::kPiece * BlockWriter::kPiece;
        if (!writer_.ReadBackEquals(offset + last, w.buffer.data() + last, length - last)) {
            BlockFailed(block, "its bytes read back differ from those written");
            return true;
        }
    }
    scheduler_.Stored(block);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        storedTick_[block] = GetTickCount();
    }
    CheckDone();
    Notify();
    return true;
}

void HttpEngine::BlockFailed(uint32_t block, const std::string &why)
{
    uint32_t failures;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failures = ++failures_[block];
    }
    if (failures >= settings_.maxFailures) {
        const uint64_t first = static_cast<uint64_t>(block) * FetchScheduler::kBlock;
        const uint64_t last = first + std::min(FetchScheduler::kBlock, size_ - block * FetchScheduler::kBlock) - 1;
        Fail("block " + std::to_string(block) + " (bytes " + std::to_string(first) + "-" + std::to_string(last) +
                 ") failed " + std::to_string(failures) + " times: " + why +
                 "; the file on the server does not match its block-info file",
             block);
        scheduler_.Missing(block);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counters_.refetches;
    }
    scheduler_.Missing(block);
}

}  // namespace httpengine

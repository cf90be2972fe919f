#include "demo_engine.h"

#include <cstdio>

#include "size_text.h"

namespace demo {

namespace {

double Rate(uint64_t bytes, uint32_t ms)
{
    return ms ? bytes * 1000.0 / ms : 0;
}

// The notice counts of either engine's receiver.
template <typename Receiver> NoticeCounts CountsOf(const Receiver &r)
{
    return NoticeCounts{r.WaitNotices(), r.BlockChanges(), r.WaitFailures(), r.BlocksDropped()};
}

class SimulatedEngine : public EngineView {
public:
    SimulatedEngine(const std::string &blockPath, testhost::MediaSource &media, const testhost::EngineOptions &o)
        : engine_(blockPath, media, o), receiver_(engine_), rate_(o.bytesPerSecond)
    {
    }
    DWORD ReceiverId() const override { return receiver_.Id(); }
    bool Start(std::string *error) override
    {
        if (engine_.Start())
            return true;
        if (error)
            *error = "cannot start the download engine (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    void Stop() override { engine_.Stop(); }
    bool Done() const override { return engine_.Done(); }
    uint64_t BytesWritten() const override { return engine_.BytesWritten(); }
    uint32_t BlocksStored() const override { return engine_.BlocksStored(); }
    uint32_t Blocks() const override { return engine_.Blocks(); }
    std::vector<DWORD> BlockStoredTicks() const override { return engine_.BlockStoredTicks(); }
    DWORD StartTick() const override { return engine_.StartTick(); }
    DWORD DoneTick() const override { return engine_.DoneTick(); }
    NoticeCounts Notices() const override { return CountsOf(receiver_); }
    void PrintDownload(uint32_t ms) const override
    {
        std::printf("  blocks         %u of %u stored, %u writes refused, %u dropped (0x40D notices)\n",
                    engine_.BlocksStored(), engine_.Blocks(), engine_.WritesRefused(), receiver_.BlocksDropped());
        std::printf("  download       %llu bytes in %.1f s (%s/s), %u of %u pieces lost and asked for again%s\n",
                    static_cast<unsigned long long>(engine_.BytesWritten()), ms / 1000.0,
                    testhost::MiBText(Rate(engine_.BytesWritten(), ms)).c_str(), engine_.PiecesLost(),
                    engine_.Pieces(), engine_.Done() ? "" : ", NOT FINISHED");
    }
    std::string Title() const override { return "downloaded at " + testhost::MiBText(rate_) + "/s"; }

private:
    testhost::DownloadEngine engine_;
    testhost::SteeringReceiver receiver_;
    double rate_;
};

class HttpEngineView : public EngineView {
public:
    HttpEngineView(const std::string &blockPath, const httpengine::OriginUrl &url, uint32_t mediaSize,
                   const std::string &contentId, const uint8_t *fileHash, const httpengine::EngineSettings &s)
        : blockPath_(blockPath), engine_(url, mediaSize, s), receiver_(engine_, contentId, fileHash)
    {
    }
    DWORD ReceiverId() const override { return receiver_.Id(); }
    bool Start(std::string *error) override { return engine_.Start(blockPath_, error); }
    void Stop() override { engine_.Stop(); }
    bool Done() const override { return engine_.Done(); }
    bool Failed() const override { return engine_.Failed(); }
    std::string Error() const override { return engine_.Error(); }
    uint64_t BytesWritten() const override { return engine_.Counters().bytesWritten; }
    uint64_t BytesArrived() const override { return engine_.Counters().bytesReceived; }
    uint32_t BlocksStored() const override { return engine_.Counters().blocksStored; }
    uint32_t Blocks() const override { return engine_.Blocks(); }
    std::vector<DWORD> BlockStoredTicks() const override { return engine_.BlockStoredTicks(); }
    DWORD StartTick() const override { return engine_.StartTick(); }
    DWORD DoneTick() const override { return engine_.DoneTick(); }
    NoticeCounts Notices() const override { return CountsOf(receiver_); }
    std::string Fetching() const override
    {
        const httpengine::EngineCounters c = engine_.Counters();
        std::string blocks;
        for (uint32_t b : engine_.Fetching())
            blocks += (blocks.empty() ? "" : ",") + std::to_string(b);
        return "fetching " + (blocks.empty() ? std::string("nothing") : "block " + blocks) + " from " +
               engine_.Origin() + ", " + std::to_string(c.requests) + " requests, " + std::to_string(c.retries) +
               " retries, " + std::to_string(c.refetches) + " refetches";
    }
    void PrintDownload(uint32_t ms) const override
    {
        const httpengine::EngineCounters c = engine_.Counters();
        std::printf("  blocks         %u of %u stored (%u held by the page file before), %u dropped (0x40D notices)\n",
                    c.blocksStored, c.blocks, c.blocksHeld, receiver_.BlocksDropped());
        std::printf("  download       %llu bytes received from %s in %.1f s (%s/s)%s\n",
                    static_cast<unsigned long long>(c.bytesReceived), engine_.Origin().c_str(), ms / 1000.0,
                    testhost::MiBText(Rate(c.bytesReceived, ms)).c_str(), engine_.Done() ? "" : ", NOT FINISHED");
        std::printf("  requests       %u Range requests, %u retries, %u blocks fetched again, %llu bytes written\n",
                    c.requests, c.retries, c.refetches, static_cast<unsigned long long>(c.bytesWritten));
        if (engine_.Failed())
            std::printf("  engine stopped %s\n", engine_.Error().c_str());
    }
    std::string Title() const override
    {
        const httpengine::EngineCounters c = engine_.Counters();
        return "fetched from " + engine_.Origin() + ": " + std::to_string(c.requests) + " requests, " +
               testhost::MiBText(static_cast<double>(c.bytesReceived)) + ", " + std::to_string(c.retries) +
               " retries, " + std::to_string(c.refetches) + " refetches";
    }

private:
    std::string blockPath_;
    httpengine::HttpEngine engine_;
    httpengine::NoticeReceiver receiver_;
};

}  // namespace

std::unique_ptr<EngineView> MakeSimulatedEngine(const std::string &blockPath, testhost::MediaSource &media,
                                                const testhost::EngineOptions &options)
{
    return std::unique_ptr<EngineView>(new SimulatedEngine(blockPath, media, options));
}

std::unique_ptr<EngineView> MakeHttpEngine(const std::string &blockPath, const httpengine::OriginUrl &url,
                                           uint32_t mediaSize, const std::string &contentId, const uint8_t *fileHash,
                                           const httpengine::EngineSettings &settings)
{
    return std::unique_ptr<EngineView>(
        new HttpEngineView(blockPath, url, mediaSize, contentId, fileHash, settings));
}

}  // namespace demo

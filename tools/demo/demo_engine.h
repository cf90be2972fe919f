#pragma once
// The download engine of a demo run as the run's loop, progress line and
// summary see it: the simulated engine (scrambled pieces from a local file)
// or the reference HTTP engine (Range requests to an origin), each with the
// receiver thread that passes it the library's notices.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download_engine.h"
#include "http_engine.h"
#include "notice_receiver.h"

namespace demo {

struct NoticeCounts {
    uint32_t waits = 0, changes = 0, failures = 0, drops = 0;
};

class EngineView {
public:
    virtual ~EngineView() = default;
    virtual DWORD ReceiverId() const = 0;
    virtual bool Start(std::string *error) = 0;
    virtual void Stop() = 0;
    virtual bool Done() const = 0;
    virtual bool Failed() const { return false; }
    virtual std::string Error() const { return std::string(); }
    virtual uint64_t BytesWritten() const = 0;
    // Bytes downloaded so far, for the live rate and the report's curve: an
    // engine that hands the library whole blocks has received more than it
    // has written.
    virtual uint64_t BytesArrived() const { return BytesWritten(); }
    virtual uint32_t BlocksStored() const = 0;
    virtual uint32_t Blocks() const = 0;
    virtual std::vector<DWORD> BlockStoredTicks() const = 0;
    virtual DWORD StartTick() const = 0;
    virtual DWORD DoneTick() const = 0;
    virtual NoticeCounts Notices() const = 0;
    // What is being fetched now, for the progress line; empty: nothing to say.
    virtual std::string Fetching() const { return std::string(); }
    // The summary's download lines.
    virtual void PrintDownload(uint32_t downloadMs) const = 0;
    // A few words on the engine for the report's title.
    virtual std::string Title() const = 0;
};

// The simulated engine on a local media file.
std::unique_ptr<EngineView> MakeSimulatedEngine(const std::string &blockPath, testhost::MediaSource &media,
                                                const testhost::EngineOptions &options);

// The HTTP engine fetching media from url (its block-info file already made).
std::unique_ptr<EngineView> MakeHttpEngine(const std::string &blockPath, const httpengine::OriginUrl &url,
                                           uint32_t mediaSize, const std::string &contentId, const uint8_t *fileHash,
                                           const httpengine::EngineSettings &settings);

}  // namespace demo

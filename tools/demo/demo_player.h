#pragma once
// The demo's player: a thread that plays the player path through plain
// CreateFileA/SetFilePointer/ReadFile calls at a play rate, segment by segment
// of a play plan (so that it can jump ahead and back like a viewer), compares
// every read with the source as it goes, and notes which reads had to wait.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_support.h"
#include "media_source.h"
#include "timeline.h"

namespace demo {

struct Segment {
    uint32_t start, end;  // bytes [start, end)
};

struct PlayerOptions {
    double bytesPerSecond = 0;  // 0: as fast as possible
    uint32_t chunk = 65536;     // bytes per read
    std::vector<Segment> plan;  // empty: the whole file in order
    bool compare = true;        // false: no source at hand; only its size is used
};

// The whole file in order, or (jumps) in tenths played 0 1 2 6 3 4 5 7 8 9:
// every byte once, with a jump ahead into data not there yet and one back.
std::vector<Segment> PlayPlan(uint32_t size, bool jumps);

class DemoPlayer {
public:
    // reference: the source, read by this player's thread only. startTick:
    // GetTickCount at the run's start (times are noted relative to it).
    DemoPlayer(const std::string &path, testhost::MediaSource &reference, testhost::Library &lib,
               const std::string &contentId, PlayerOptions options, DWORD startTick);
    ~DemoPlayer();

    bool Start();
    // Ends playing at the next read.
    void RequestStop() { stop_ = true; }
    // Waits up to ms for the end of the plan or a failure.
    bool WaitFinished(DWORD ms);

    uint32_t Position() const { return position_; }     // the file position
    uint64_t Played() const { return played_; }         // bytes read so far
    uint32_t SegmentIndex() const { return segment_; }  // in the plan
    std::vector<bool> PlayedBlocks() const;             // 2 MiB blocks read whole
    bool Waiting() const;                               // inside a read that has taken over 150 ms
    uint32_t Reads() const { return reads_; }
    uint32_t Seeks() const { return seeks_; }
    uint32_t WaitedReads() const { return waitedReads_; }
    uint64_t WaitedMs() const { return waitedMs_; }
    uint32_t LongestWaitMs() const { return longestWaitMs_; }

    // After WaitFinished:
    const std::string &Failure() const { return failure_; }  // empty when the whole plan was played
    bool EqualToSource() const { return options_.compare && failure_.empty() && mismatchAt_ == kNone; }
    bool PlayedWhole() const { return failure_.empty(); }
    uint32_t FirstMismatch() const { return mismatchAt_; }
    uint64_t PlayedDigest() const { return playedDigest_; }
    uint64_t SourceDigest() const { return sourceDigest_; }
    DWORD DelayTmCnt() const { return delayTmCnt_; }  // GetDelayTmCnt before the player's handle closed
    uint32_t ElapsedMs() const { return endMs_ - beginMs_; }
    std::vector<WaitSpan> Waits() const;

    static const uint32_t kNone = 0xFFFFFFFFu;

private:
    static DWORD WINAPI Loop(void *self);
    void Run();
    bool PlaySegment(HANDLE file, const Segment &s, std::vector<uint8_t> &buffer, std::vector<uint8_t> &expected);
    void Fail(const std::string &why);
    uint32_t Now() const { return GetTickCount() - startTick_; }

    std::string path_;
    testhost::MediaSource &reference_;
    testhost::Library &lib_;
    std::string contentId_;
    PlayerOptions options_;
    DWORD startTick_;
    HANDLE thread_ = nullptr;
    double chunkMs_ = 0, due_ = 0;

    std::atomic<uint32_t> position_{0}, segment_{0};
    std::atomic<uint64_t> played_{0};
    std::unique_ptr<std::atomic<uint32_t>[]> blockBytes_;  // bytes read per block
    uint32_t blocks_ = 0;
    std::atomic<uint32_t> reads_{0}, seeks_{0}, waitedReads_{0}, longestWaitMs_{0};
    std::atomic<uint64_t> waitedMs_{0};
    std::atomic<DWORD> readSince_{0};  // GetTickCount at the start of the read under way; 0 between reads
    std::atomic<bool> stop_{false};
    std::string failure_;
    uint32_t mismatchAt_ = kNone;
    uint64_t playedDigest_, sourceDigest_;
    DWORD delayTmCnt_ = 0;
    uint32_t beginMs_ = 0, endMs_ = 0;
    mutable std::mutex mutex_;
    std::vector<WaitSpan> waits_;
};

}  // namespace demo

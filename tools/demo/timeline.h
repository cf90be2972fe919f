#pragma once
// What a demo run records over time, for the progress display, the summary
// and the timeline picture. Times are milliseconds since the run's start.
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct Sample {
    uint32_t ms;
    uint32_t playPosition;  // the player's file position
    uint32_t segment;       // the part of the play plan it is in
    uint64_t played;        // bytes the player has read
    uint32_t blocksStored;  // blocks whose last piece was accepted
    uint64_t bytesArrived;  // downloaded by the engine (EngineView::BytesArrived)
};

struct WaitSpan {
    uint32_t startMs, endMs;
    uint32_t position;  // where the read that waited started
};

struct Timeline {
    uint32_t mediaSize = 0;
    std::vector<Sample> samples;
    std::vector<WaitSpan> waits;
    std::vector<uint32_t> blockStoredMs;  // per block; 0xFFFFFFFF: never stored
    std::string title;                    // a line above the picture
};

}  // namespace demo

#pragma once
// The live progress display: one line rewritten in place with "\r" when
// stdout is a console, else a plain line now and then.
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct Progress {
    uint32_t ms = 0;                  // since the run's start
    uint32_t position = 0, size = 0;  // the player's file position, the media's size
    uint64_t played = 0;              // bytes read
    std::vector<bool> stored;         // per block
    std::vector<bool> playedBlocks;   // per block: read whole
    uint32_t waits = 0;               // reads that waited
    uint64_t waitedMs = 0;
    double downloadRate = 0, playRate = 0;  // bytes per second over the last second
    bool waiting = false;                   // the player is inside a read that waits
    std::string fetching;                   // what the engine fetches now and from where; may be empty
};

class ProgressDisplay {
public:
    // terminal: rewrite one line; otherwise a line every lineEveryMs.
    ProgressDisplay(bool terminal, uint32_t lineEveryMs);
    // Whether stdout is a console.
    static bool StdoutIsConsole();

    void Show(const Progress &p);
    // The last state, ending the line.
    void Finish(const Progress &p);

    // The line's text for a given width (exposed for its layout).
    static std::string Line(const Progress &p, unsigned width);

private:
    bool terminal_;
    uint32_t every_;
    uint32_t lastLineMs_ = 0;
    bool shown_ = false;
    unsigned width_;
};

}  // namespace demo

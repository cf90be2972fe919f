#pragma once
// The demo's command line.
#include <cstdint>
#include <string>

namespace demo {

struct DemoOptions {
    std::string media;  // empty: generate one of generatedSize bytes; with url: the copy to compare with
    std::string url;    // non-empty: fetch the media from this HTTP origin
    std::string bif;    // with url: the block-info file's URL or path; empty: url + ".bif"
    uint32_t connections = 4;
    uint32_t aheadBlocks = 4;
    uint32_t generatedSize = 200u * 1048576u;
    double downloadRate = 6.0 * 1048576;  // bytes per second; 0: as fast as possible
    double playRate = 5.0 * 1048576;      // bytes per second; 0: as fast as possible
    uint32_t latencyMs = 200;
    uint32_t rampMs = 10000;
    double loss = 0.02;
    uint32_t windowBlocks = 4;
    uint32_t seed = 1;
    uint32_t chunk = 65536;
    bool jumps = true;  // play in tenths 0 1 2 6 3 4 5 7 8 9
    bool crcCheck = false;
    std::string report;  // SVG path, empty: none
    bool lines = false;  // periodic lines even on a console
    uint32_t lineEveryMs = 5000;
    bool help = false;
    bool version = false;
};

extern const char kDemoUsage[];

// false with a reason when an argument is unknown or its value is bad.
bool ParseDemoOptions(int argc, char **argv, DemoOptions &out, std::string &error);

}  // namespace demo

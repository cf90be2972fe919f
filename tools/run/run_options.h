#pragma once
// quillon-run's command line.
#include <cstdint>
#include <string>
#include <vector>

namespace quillonrun {

struct RunOptions {
    std::string source;           // the media file
    std::string url;              // or the media's URL: the HTTP engine fetches it
    std::string bif;              // the block-info file's URL or path; empty: URL + ".bif"
    uint32_t connections = 4;     // HTTP requests under way at once
    uint32_t aheadBlocks = 4;     // HTTP read-ahead window in blocks
    double rate = 8.0 * 1048576;  // bytes per second; 0: as fast as possible
    uint32_t latencyMs = 50;
    double loss = 0;
    uint32_t seed = 1;
    bool crc = false;
    bool keep = false;        // keep the run directory
    double placeholder = -1;  // bytes of the player's placeholder; -1: the media's size
    std::wstring name;        // the player file's name (--name); empty: "player" + the media's extension
    std::string program;
    std::vector<std::string> args;
    bool help = false;
    bool version = false;
};

extern const char kRunUsage[];

// text with each \uXXXX (four hex digits) made that UTF-16 unit; false when
// an escape is incomplete or gives a zero.
bool DecodeEscapes(const std::string &text, std::wstring &out);

// false with a reason when the command line is not usable.
bool ParseRunOptions(int argc, char **argv, RunOptions &out, std::string &error);

}  // namespace quillonrun

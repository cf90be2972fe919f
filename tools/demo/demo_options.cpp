#include "demo_options.h"

#include <cstdlib>
#include <cstring>

#include "size_text.h"

namespace demo {

const char kDemoUsage[] = "usage: quillon-demo [options]\n"
                          "A host process: starts quillon.dll on a fresh root, makes a content from a media\n"
                          "file, and plays it through plain file calls while a simulated download engine\n"
                          "delivers it in scrambled pieces.\n"
                          "  --media FILE        play this media file (default: a generated one)\n"
                          "  --url URL           fetch the media from this HTTP origin by Range requests\n"
                          "                      (the reference engine; --media FILE is then the copy the\n"
                          "                      played bytes are compared with, if given)\n"
                          "  --bif URL|FILE      with --url: the block-info file (default: URL.bif)\n"
                          "  --connections N     with --url: requests at once (default 4)\n"
                          "  --ahead BLOCKS      with --url: read-ahead window after the player (default 4)\n"
                          "  --size BYTES        size of the generated media file (default 200M)\n"
                          "  --rate BYTES/S      download rate (default 6M; 0: as fast as possible)\n"
                          "  --play-rate BYTES/S the player's read rate (default 5M; 0: as fast as possible)\n"
                          "  --latency MS        delay before a requested range arrives (default 200)\n"
                          "  --ramp MS           the download rate grows from a quarter to all of it over this\n"
                          "                      time, as peers join (default 10000; 0: full rate at once)\n"
                          "  --loss P            share of pieces lost and asked for again (default 0.02)\n"
                          "  --window BLOCKS     pieces are scrambled within groups of this many 2 MiB blocks\n"
                          "                      (default 4; 0: over the whole file)\n"
                          "  --seed N            order of the scramble and of the losses (default 1)\n"
                          "  --chunk BYTES       bytes per player read (default 64K)\n"
                          "  --straight          play from start to end (default: by tenths 0 1 2 6 3 4 5 7 8 9,\n"
                          "                      a jump ahead into data not there yet and one back)\n"
                          "  --crc               check blocks by CRC-32 instead of their sampled hash\n"
                          "  --report FILE.svg   write a timeline picture\n"
                          "  --lines             print a progress line every few seconds, even on a console\n"
                          "  -h, --help          show this and exit\n"
                          "  --version           show the version and exit\n"
                          "Sizes and rates take K, M and G suffixes (powers of 1024).\n"
                          "Exit status: 0 the played bytes equal the source, 1 they do not or the player did\n"
                          "not finish, 2 bad arguments or the run could not be set up.\n";

bool ParseDemoOptions(int argc, char **argv, DemoOptions &o, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto bad = [&](const char *what) {
            error = a + ": " + what + (v ? std::string(" (got \"") + v + "\")" : std::string(" (missing)"));
            return false;
        };
        double d = 0;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--crc") {
            o.crcCheck = true;
        } else if (a == "--straight") {
            o.jumps = false;
        } else if (a == "--lines") {
            o.lines = true;
        } else if (a == "--media") {
            if (!v || !*v)
                return bad("a media file is needed");
            o.media = v;
            ++i;
        } else if (a == "--url" || a == "--bif") {
            if (!v || !*v)
                return bad(a == "--url" ? "a URL is needed" : "a URL or a file is needed");
            (a == "--url" ? o.url : o.bif) = v;
            ++i;
        } else if (a == "--connections" || a == "--ahead") {
            uint32_t n = 0;
            if (!testhost::ParseU32(v, n) || (a == "--connections" && (n == 0 || n > 32)) || n > 2048)
                return bad(a == "--connections" ? "from 1 to 32" : "a number of blocks up to 2048");
            (a == "--connections" ? o.connections : o.aheadBlocks) = n;
            ++i;
        } else if (a == "--report") {
            if (!v || !*v)
                return bad("a file name is needed");
            o.report = v;
            ++i;
        } else if (a == "--size") {
            if (!testhost::ParseByteCount(v, 4294967295.0, d) || d < 1)
                return bad("a size from 1 byte to 4 GiB - 1 is needed");
            o.generatedSize = static_cast<uint32_t>(d);
            ++i;
        } else if (a == "--rate" || a == "--play-rate") {
            if (!testhost::ParseByteCount(v, 1e12, d))
                return bad("a rate in bytes per second is needed");
            (a == "--rate" ? o.downloadRate : o.playRate) = d;
            ++i;
        } else if (a == "--latency" || a == "--ramp" || a == "--window" || a == "--seed" || a == "--chunk") {
            uint32_t n = 0;
            if (!testhost::ParseU32(v, n))
                return bad("a whole number is needed");
            if (a == "--latency") {
                if (n > 60000)
                    return bad("at most 60000 ms");
                o.latencyMs = n;
            } else if (a == "--ramp") {
                o.rampMs = n;
            } else if (a == "--window") {
                o.windowBlocks = n;
            } else if (a == "--seed") {
                o.seed = n;
            } else {
                if (n == 0 || n > 16u * 1048576u)
                    return bad("from 1 byte to 16 MiB");
                o.chunk = n;
            }
            ++i;
        } else if (a == "--loss") {
            char *end = nullptr;
            const double p = v ? std::strtod(v, &end) : -1;
            if (!v || end == v || *end != '\0' || !(p >= 0 && p < 0.9))
                return bad("a share from 0 to below 0.9 is needed");
            o.loss = p;
            ++i;
        } else {
            error = "unknown argument " + a;
            return false;
        }
    }
    if (!o.bif.empty() && o.url.empty()) {
        error = "--bif needs --url";
        return false;
    }
    return true;
}

}  // namespace demo

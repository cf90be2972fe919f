#include "run_options.h"

#include <cstdlib>

#include "size_text.h"

namespace quillonrun {

const char kRunUsage[] = "usage: quillon-run --source MEDIA [options] -- PROGRAM.exe [ARGS...]\n"
                         "       quillon-run --url URL [--bif URL|FILE] [options] -- PROGRAM.exe [ARGS...]\n"
                         "Starts PROGRAM with quillon.dll serving MEDIA as a virtual file that a simulated\n"
                         "download engine delivers while the program reads it, or with --url the media\n"
                         "that an HTTP engine fetches from its origin by Range requests. A {} in ARGS is\n"
                         "replaced by the virtual file's path.\n"
                         "  --source MEDIA      the media file the simulated engine delivers\n"
                         "  --url URL           the media's http:// or https:// URL\n"
                         "  --bif URL|FILE      its block-info file (default: URL.bif from the origin)\n"
                         "  --connections N     HTTP requests under way at once (default 4)\n"
                         "  --ahead BLOCKS      HTTP read-ahead after the player's block (default 4)\n"
                         "Options of the simulated engine:\n"
                         "  --rate BYTES/S      download rate (default 8M; 0: as fast as possible)\n"
                         "  --latency MS        delay before a requested range arrives (default 50)\n"
                         "  --loss P            share of pieces lost and asked for again (default 0)\n"
                         "  --seed N            order of the scramble and of the losses (default 1)\n"
                         "  --crc               check blocks by CRC-32 instead of their sampled hash\n"
                         "  --placeholder BYTES size of the player's placeholder file (default: the media's;\n"
                         "                      0 and other sizes show which calls the library answers)\n"
                         "  --name NAME         the player file's name (default: player + the media's\n"
                         "                      extension); \\uXXXX gives any character, so that names\n"
                         "                      the code page has not reach the program (started wide)\n"
                         "  --keep              keep the run directory (root and page file)\n"
                         "  -h, --help          show this and exit\n"
                         "  --version           show the version and exit\n"
                         "Rates and sizes take K, M and G suffixes (powers of 1024).\n"
                         "Exit status: the program's; 2 for bad arguments, 125 when quillon-run itself fails.\n";

bool DecodeEscapes(const std::string &text, std::wstring &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
            if (i + 6 > text.size())
                return false;
            unsigned value = 0;
            for (size_t k = i + 2; k < i + 6; ++k) {
                const char c = text[k];
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit < 0)
                    return false;
                value = value * 16 + static_cast<unsigned>(digit);
            }
            if (value == 0)
                return false;
            out += static_cast<wchar_t>(value);
            i += 5;
        } else {
            if (static_cast<unsigned char>(text[i]) >= 0x80)
                return false;  // only ASCII, and escapes for the rest
            out += static_cast<wchar_t>(text[i]);
        }
    }
    return true;
}

bool ParseRunOptions(int argc, char **argv, RunOptions &o, std::string &error)
{
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto bad = [&](const char *what) {
            error = a + ": " + what + (v ? std::string(" (got \"") + v + "\")" : std::string(" (missing)"));
            return false;
        };
        double d = 0;
        uint32_t n = 0;
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
            return true;
        } else if (a == "--version") {
            o.version = true;
            return true;
        } else if (a == "--crc") {
            o.crc = true;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--source") {
            if (!v || !*v)
                return bad("a media file is needed");
            o.source = v;
            ++i;
        } else if (a == "--url" || a == "--bif") {
            if (!v || !*v)
                return bad(a == "--url" ? "an http:// or https:// URL is needed" : "a URL or a file is needed");
            (a == "--url" ? o.url : o.bif) = v;
            ++i;
        } else if (a == "--connections") {
            if (!testhost::ParseU32(v, n) || n < 1 || n > 64)
                return bad("from 1 to 64 connections");
            o.connections = n;
            ++i;
        } else if (a == "--ahead") {
            if (!testhost::ParseU32(v, n) || n > 1024)
                return bad("from 0 to 1024 blocks");
            o.aheadBlocks = n;
            ++i;
        } else if (a == "--rate") {
            if (!testhost::ParseByteCount(v, 1e12, d))
                return bad("a rate in bytes per second is needed");
            o.rate = d;
            ++i;
        } else if (a == "--placeholder") {
            if (!testhost::ParseByteCount(v, 4294967295.0, d) || d != static_cast<double>(static_cast<uint32_t>(d)))
                return bad("a size in whole bytes below 4 GiB is needed");
            o.placeholder = d;
            ++i;
        } else if (a == "--name") {
            // A name the command line's code page may not hold comes as \uXXXX escapes.
            if (!v || !*v || !DecodeEscapes(v, o.name) || o.name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos)
                return bad("a file name is needed (\\uXXXX for any character)");
            ++i;
        } else if (a == "--latency") {
            if (!testhost::ParseU32(v, n) || n > 60000)
                return bad("a delay from 0 to 60000 ms is needed");
            o.latencyMs = n;
            ++i;
        } else if (a == "--seed") {
            if (!testhost::ParseU32(v, n))
                return bad("a whole number is needed");
            o.seed = n;
            ++i;
        } else if (a == "--loss") {
            char *end = nullptr;
            const double p = v ? std::strtod(v, &end) : -1;
            if (!v || end == v || *end != '\0' || !(p >= 0 && p < 0.9))
                return bad("a share from 0 to below 0.9 is needed");
            o.loss = p;
            ++i;
        } else {
            error = "unknown argument " + a + " (the program comes after --)";
            return false;
        }
    }
    if (o.source.empty() == o.url.empty()) {
        error = o.source.empty() ? "--source MEDIA or --url URL is needed" : "--source and --url exclude each other";
        return false;
    }
    if (!o.bif.empty() && o.url.empty()) {
        error = "--bif goes with --url";
        return false;
    }
    if (i >= argc) {
        error = "no program after --";
        return false;
    }
    o.program = argv[i];
    o.args.assign(argv + i + 1, argv + argc);
    return true;
}

}  // namespace quillonrun

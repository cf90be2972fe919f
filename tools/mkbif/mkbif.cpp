// quillon-mkbif: writes the block-info file of a media file for a host's root
// directory, or shows one.
//
//   quillon-mkbif [options] MEDIA ROOT   creates ROOT\<content ID>\bif.bif and
//                                        prints the content ID
//   quillon-mkbif --show FILE            loads FILE as the library does and
//                                        prints what it holds
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quillon_bif.h"

namespace {

// This text and the comparisons in main are separate lists, so a new option has to be added to
// both.
const char kUsage[] = "usage: quillon-mkbif [options] MEDIA ROOT\n"
                      "       quillon-mkbif --show FILE\n"
                      "       quillon-mkbif --help | -h | --version\n"
                      "Creates ROOT\\<content ID>\\bif.bif for MEDIA and prints the content ID.\n"
                      "  --crc                check blocks by CRC-32 (the file carries a CRC table)\n"
                      "  --hash               check blocks by their sampled hash (default)\n"
                      "  --index-offset N     the media's index starts at byte N (length: size - N)\n"
                      "  --no-index           the media has no index (default)\n"
                      "  --title TEXT         at most 256 characters\n"
                      "  --author TEXT        at most 128 characters\n"
                      "  --rights TEXT        at most 128 characters\n"
                      "  --header TEXT        header text, at most 2048 characters\n"
                      "  --time SECONDS       media file time (default: its last-write time)\n"
                      "  --duration SECONDS   --max-bitrate BPS   --avg-bitrate BPS\n"
                      "  --kind asf|rm|none   media kind (default: from the media's first bytes)\n"
                      "  --block-size BYTES   only 2097152 (the default) unless --allow-block-size\n"
                      "  --allow-block-size   accept another block size: the library serves only\n"
                      "                       2 MiB blocks, so such a content opens as a virtual\n"
                      "                       file but every block written for it is refused\n"
                      "  --no-body-crc        store 0 as the body CRC\n"
                      "Exit status: 0 done, 1 the media or file could not be read or written,\n"
                      "2 bad arguments.\n";

// Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. On failure
// out keeps its old value.
bool ParseU32(const char *text, uint32_t &out)
{
    // text is null when an option that needs a value is the last argument.
    if (text == nullptr || *text == '\0')
        return false;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // The *end test refuses trailing characters, as in "12abc", and text without digits. The sign
    // needs its own test because strtoull accepts it and wraps: "-18446744073709551615" would come
    // back as 1. A number too long for 64 bits yields the largest value and fails the range test.
    if (*end != '\0' || v > 0xFFFFFFFFull || text[0] == '-')
        return false;
    out = uint32_t(v);
    return true;
}

// The default covers a loaded file whose kind is none of the three known values.
const char *KindName(uint32_t kind)
{
    switch (kind) {
    case QUILLON_BIF_KIND_ASF:
        return "asf";
    case QUILLON_BIF_KIND_RM:
        return "rm";
    case QUILLON_BIF_KIND_NONE:
        return "none";
    default:
        return "unknown";
    }
}

std::string HashText(const unsigned char *hash)
{
    char text[QUILLON_BIF_ID_BUFFER];
    // A hash that cannot be turned into text prints as "?", so the rest of the listing still
    // appears.
    if (quillon_bif_hash_text(hash, text, sizeof text) != QUILLON_BIF_OK)
        return "?";
    return text;
}

// The result is the process's exit status: 1 if the file does not load, else 0. The listing goes
// to stdout and the error to stderr.
int Show(const char *path)
{
    QuillonBif *bif = nullptr;
    const QuillonBifStatus s = quillon_bif_open(path, &bif);
    if (s != QUILLON_BIF_OK) {
        std::fprintf(stderr, "quillon-mkbif: %s: %s\n", path, quillon_bif_status_text(s));
        return 1;
    }
    QuillonBifInfo info;
    quillon_bif_get_info(bif, &info);
    std::printf("file: %s\n", info.path);
    std::printf("header: %s\n", info.header_text);
    std::printf("body length: %u\n", info.body_length);
    std::printf("body hash: %s\n", HashText(info.body_hash).c_str());
    std::printf("body crc: 0x%08X\n", info.body_crc);
    std::printf("content id: %s\n", info.content_id);
    std::printf("media size: %u\n", info.media_size);
    std::printf("media time: %u\n", info.media_time);
    std::printf("check: %s\n", info.crc_check ? "crc" : "hash");
    // The offset doubles as a flag: this one value means there is no index, so the length is not
    // printed.
    if (info.index_offset == QUILLON_BIF_NO_INDEX)
        std::printf("index: none\n");
    else
        std::printf("index: offset %u length %u\n", info.index_offset, info.index_length);
    std::printf("duration: %u\n", info.duration);
    std::printf("bit rate: max %u avg %u\n", info.max_bit_rate, info.avg_bit_rate);
    std::printf("media kind: %s\n", KindName(info.media_kind));
    std::printf("title: %s\n", info.title);
    std::printf("author: %s\n", info.author);
    std::printf("rights: %s\n", info.rights);
    std::printf("blocks: %u of %u bytes\n", info.block_count, info.block_size);
    for (uint32_t i = 0; i < info.block_count; ++i) {
        unsigned char h[QUILLON_BIF_HASH_BYTES];
        quillon_bif_block_hash(bif, i, h);
        uint32_t crc = 0;
        // The status decides the form of the line: the CRC is printed only when the call delivers
        // one for this block.
        if (quillon_bif_block_crc(bif, i, &crc) == QUILLON_BIF_OK)
            std::printf("block %u: %s crc 0x%08X\n", i, HashText(h).c_str(), crc);
        else
            std::printf("block %u: %s\n", i, HashText(h).c_str());
    }
    // Closed last, because the block queries in the loop still go through bif.
    quillon_bif_close(bif);
    return 0;
}

// Returns the exit status for bad arguments, so a caller can report and leave main in one
// statement. A null why leaves out the colon and the reason.
int BadArgument(const char *argument, const char *why)
{
    std::fprintf(stderr, "quillon-mkbif: bad argument %s%s%s\n", argument, why ? ": " : "", why ? why : "");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // The help, version and show forms match only with an exact argument count. Mixed with other
    // arguments, as in "--help x", they reach the loop below and are refused there as unknown
    // options.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillon-mkbif %s\n", quillon_bif_version());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--show") == 0)
        return Show(argv[2]);

    QuillonBifOptions o;
    // The defaults have to be in place before the loop, which sets and clears single bits in
    // flags.
    quillon_bif_options_init(&o);
    const char *positional[2] = {nullptr, nullptr};
    const char *blockSizeArgument = nullptr;
    int npos = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The next argument, or null at the end of the line. A branch that takes a value also
        // advances i, so the value is not parsed as an option or a path of its own.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--crc") {
            o.flags |= QUILLON_BIF_CRC;
        } else if (a == "--hash") {
            // Clears just this bit, so of --crc and --hash the one given last wins.
            o.flags &= ~QUILLON_BIF_CRC;
        } else if (a == "--no-index") {
            o.index_offset = QUILLON_BIF_NO_INDEX;
        } else if (a == "--no-body-crc") {
            o.flags |= QUILLON_BIF_NO_BODY_CRC;
        } else if (a == "--allow-block-size") {
            o.flags |= QUILLON_BIF_ANY_BLOCK_SIZE;
        } else if (a == "--index-offset") {
            // The comma makes ++i run whether or not the number parses. After a failure that has
            // no effect, since the check at the end of the loop body returns.
            ok = ParseU32(value, o.index_offset), ++i;
        } else if (a == "--time") {
            // The flag records that a time was given, so --time 0 can be told from no --time.
            ok = ParseU32(value, o.media_time), ++i, o.flags |= QUILLON_BIF_TIME_GIVEN;
        } else if (a == "--duration") {
            ok = ParseU32(value, o.duration), ++i;
        } else if (a == "--max-bitrate") {
            ok = ParseU32(value, o.max_bit_rate), ++i;
        } else if (a == "--avg-bitrate") {
            ok = ParseU32(value, o.avg_bit_rate), ++i;
        } else if (a == "--block-size") {
            // ParseU32 accepts 0, so a zero block size is refused here.
            ok = ParseU32(value, o.block_size) && o.block_size != 0, ++i;
            // i already stands on the value, so i - 1 is the option itself, kept for the message
            // after the loop.
            blockSizeArgument = argv[i - 1];
        } else if (a == "--title") {
            // Only the presence of a value is checked here. A text that is too long comes back as
            // a status from quillon_bif_write.
            ok = value != nullptr, ++i, o.title = value;
        } else if (a == "--author") {
            ok = value != nullptr, ++i, o.author = value;
        } else if (a == "--rights") {
            ok = value != nullptr, ++i, o.rights = value;
        } else if (a == "--header") {
            ok = value != nullptr, ++i, o.header_text = value;
        } else if (a == "--kind") {
            ++i;
            // Marks the kind as chosen, so that --kind none differs from leaving the option out.
            o.flags |= QUILLON_BIF_KIND_GIVEN;
            // A missing value fails each of the three tests and ends in the last branch as an
            // error.
            if (value && std::strcmp(value, "asf") == 0)
                o.media_kind = QUILLON_BIF_KIND_ASF;
            else if (value && std::strcmp(value, "rm") == 0)
                o.media_kind = QUILLON_BIF_KIND_RM;
            else if (value && std::strcmp(value, "none") == 0)
                o.media_kind = QUILLON_BIF_KIND_NONE;
            else
                ok = false;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // Has to come after the known options, as it refuses whatever else starts with a dash.
            // A lone "-" is let through and counts as a path.
            ok = false;
        } else if (npos < 2) {
            // Filled in command-line order: MEDIA at index 0, ROOT at index 1. A third path falls
            // through to the error below.
            positional[npos++] = argv[i];
        } else {
            ok = false;
        }
        if (!ok)
            return BadArgument(a.c_str(), nullptr);
    }
    if (npos != 2) {
        std::fprintf(stderr, "quillon-mkbif: bad arguments: MEDIA and ROOT wanted (--help for the usage)\n");
        return 2;
    }
    // Checked after the loop so that --allow-block-size works before or after --block-size.
    if (o.block_size != QUILLON_BIF_BLOCK_SIZE && (o.flags & QUILLON_BIF_ANY_BLOCK_SIZE) == 0)
        return BadArgument(blockSizeArgument ? blockSizeArgument : "--block-size",
                           "the library serves only 2097152-byte blocks; a content with another block size "
                           "opens as a virtual file but every block written for it is refused "
                           "(--allow-block-size writes it anyway)");
    char id[QUILLON_BIF_ID_BUFFER];
    // The root goes first and the media second, the reverse of their order on the command line.
    const QuillonBifStatus s = quillon_bif_write(positional[1], positional[0], &o, id, sizeof id);
    // These statuses blame the arguments and exit with 2, like the errors found while parsing.
    // Other failures exit with 1.
    if (s == QUILLON_BIF_E_TEXT_TOO_LONG || s == QUILLON_BIF_E_INDEX_RANGE || s == QUILLON_BIF_E_ARGUMENT) {
        std::fprintf(stderr, "quillon-mkbif: bad arguments: %s\n", quillon_bif_status_text(s));
        return 2;
    }
    if (s != QUILLON_BIF_OK) {
        std::fprintf(stderr, "quillon-mkbif: %s: %s\n", positional[0], quillon_bif_status_text(s));
        return 1;
    }
    // On this path the ID is the only output on stdout, so a script can capture it directly.
    std::printf("%s\n", id);
    return 0;
}

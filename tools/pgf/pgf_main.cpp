// quillon-pgf: shows what a page file holds and checks it.
//
//   quillon-pgf [--verify ROOT] [--no-slots] PAGEFILE
//
// Prints the header, the slot ring and, for every index record, a picture of
// its block set. With --verify, every stored block is checked against its
// content's block-info file ROOT\<content ID>\bif.bif. The file is opened for
// reading only and shared: it may be inspected while hosts use it, though a
// store made meanwhile can show up as a stale entry (run it again to tell).
//
// Exit status: 0 sound, 1 problems found, 2 the file cannot be read (missing,
// damaged header, unreadable index) or bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "blockinfo/disk_file.h"
#include "tools/pgf/pgf_file.h"
#include "tools/pgf/pgf_image.h"
#include "tools/pgf/pgf_print.h"
#include "tools/pgf/pgf_verify.h"

using namespace quillon;
using namespace quillon::pgf;

namespace {

const char kUsage[] =
    "usage: quillon-pgf [--verify ROOT] [--no-slots] PAGEFILE\n"
    "Shows a page file: header, slot ring, the block set of every index record.\n"
    "  --verify ROOT   check every stored block against ROOT\\<content ID>\\bif.bif\n"
    "  --no-slots      leave out the slot ring\n"
    "Exit status: 0 sound, 1 problems found, 2 cannot read.\n";

int Run(int argc, char **argv)
{
    std::string root, path;
    bool slots = true, verify = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verify") == 0 && i + 1 < argc) {
            verify = true;
            root = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--no-slots") == 0) {
            slots = false;
        } else if (argv[i][0] != '-' && path.empty()) {
            path = argv[i];
        } else {
            std::fprintf(stderr, "quillon-pgf: bad argument %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (path.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    while (root.size() > 3 && root.back() == '\\')
        root.pop_back();
    if (verify && !CDiskFile::DirectoryExists(root.c_str())) {
        std::fprintf(stderr, "quillon-pgf: %s is not a directory\n", root.c_str());
        return 2;
    }

    CReadOnlyFile file;
    std::string error;
    PageFileImage image;
    if (!file.Open(path, error) || !LoadPageFileImage(file, path, image, error)) {
        std::fprintf(stderr, "quillon-pgf: %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    PrintHeader(stdout, image);
    if (slots)
        PrintSlots(stdout, image);
    VerifyCounts counts;
    if (verify)
        counts = VerifyBlocks(file, root, image);
    PrintRecords(stdout, image, verify);
    if (verify)
        PrintVerifyCounts(stdout, counts);
    PrintProblems(stdout, image);
    return image.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quillon-pgf: %s\n", e.what());
        return 2;
    }
}

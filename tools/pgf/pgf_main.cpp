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

const char kUsage[] = "usage: quillon-pgf [--verify ROOT] [--no-slots] PAGEFILE\n"
                      "Shows a page file: header, slot ring, the block set of every index record.\n"
                      "  --verify ROOT   check every stored block against ROOT\\<content ID>\\bif.bif\n"
                      "  --no-slots      leave out the slot ring\n"
                      "  -h, --help      show this and exit\n"
                      "  --version       show the version and exit\n"
                      "Exit status: 0 sound, 1 problems found, 2 cannot read or bad arguments.\n";

int BadArgument(const std::string &why)
{
    std::fprintf(stderr, "quillon-pgf: %s\nRun \"quillon-pgf --help\" for the usage.\n", why.c_str());
    return 2;
}

int Run(int argc, char **argv)
{
    std::string root, path;
    bool slots = true, verify = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--verify") {
            if (i + 1 >= argc)
                return BadArgument("--verify: a root directory is needed (missing)");
            verify = true;
            root = argv[++i];
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("quillon-pgf %s\n", QUILLON_VERSION_TEXT);
            return 0;
        } else if (a == "--no-slots") {
            slots = false;
        } else if (a[0] == '-') {
            return BadArgument("unknown argument " + a);
        } else if (path.empty()) {
            path = a;
        } else {
            return BadArgument("a second page file " + a + " (one at a time)");
        }
    }
    if (path.empty())
        return BadArgument("no page file given");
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

// quillon-run end to end: crtplayer, a player that knows nothing of the
// library, reads a media file through the C runtime while quillon-run's agent
// serves it as a virtual file that a simulated download engine delivers. Its
// digests must equal those of the source, and the data must have arrived
// while it read.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_support.h"
#include "media_digest.h"
#include "process_capture.h"

namespace {

const uint32_t kMediaSize = 24u * 1048576u + 12345u;  // the last block and piece are short
const DWORD kLimitMs = 180000;

unsigned long Number(const std::string &text)
{
    return std::strtoul(text.c_str(), nullptr, 10);
}

// The number after word in text, or -1.
long NumberAfter(const std::string &text, const std::string &word)
{
    const size_t at = text.find(word);
    return at == std::string::npos ? -1 : static_cast<long>(Number(text.substr(at + word.size())));
}

class QuillonRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testhost::MakeTempDir("runtest");
        source_ = dir_ + "\\media.wmv";
        media_.resize(kMediaSize);
        uint32_t x = 0x2545F491u;
        for (uint8_t &b : media_) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x >> 11);
        }
        HANDLE f = CreateFileA(source_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(f, media_.data(), kMediaSize, &written, nullptr));
        CloseHandle(f);
        ASSERT_EQ(written, kMediaSize);
    }
    void TearDown() override { testhost::RemoveTree(dir_); }

    std::string dir_, source_;
    std::vector<uint8_t> media_;
};

TEST_F(QuillonRun, CrtPlayerReadsTheSourceWhileItArrives)
{
    // The player over the source itself: its digests of a plain file.
    runtest::Captured plain = runtest::RunCapture("crtplayer.exe \"" + source_ + "\"", kLimitMs);
    ASSERT_TRUE(plain.finished) << plain.output;
    ASSERT_EQ(plain.exitCode, 0u) << plain.output;
    const std::string fileDigest = runtest::LineAfter(plain.output, "crtplayer: file digest ");
    const std::string readsDigest = runtest::LineAfter(plain.output, "crtplayer: reads digest ");
    ASSERT_EQ(fileDigest, Hex(Fnv1a(media_))) << "crtplayer reads every byte of a plain file once";
    ASSERT_FALSE(readsDigest.empty());

    // The same player over the virtual file, at a rate that makes it wait.
    runtest::Captured run = runtest::RunCapture("quillon-run.exe --source \"" + source_ +
                                                    "\" --rate 6M --latency 30 --loss 0.01 -- crtplayer.exe {}",
                                                kLimitMs);
    ASSERT_TRUE(run.finished) << run.output;
    std::printf("%s", run.output.c_str());
    EXPECT_EQ(run.exitCode, 0u) << "quillon-run exits with the program's code";

    const std::string path = runtest::LineAfter(run.output, "quillon-run: player path ");
    ASSERT_NE(path.find("\\player.wmv"), std::string::npos) << run.output;
    EXPECT_EQ(runtest::LineAfter(run.output, "crtplayer: "), path + ", " + std::to_string(kMediaSize) + " bytes")
        << "{} is the player path, and the virtual file has the media's size";
    EXPECT_EQ(runtest::LineAfter(run.output, "crtplayer: file digest "), fileDigest);
    EXPECT_EQ(runtest::LineAfter(run.output, "crtplayer: reads digest "), readsDigest);

    // The data arrived while the player read: it waited, and most pieces came
    // after its first read.
    const std::string notices = runtest::LineAfter(run.output, "quillon-run: wait notices (0x40A) ");
    EXPECT_GT(Number(notices), 0u) << run.output;
    EXPECT_EQ(NumberAfter(notices, "waits failed (0x40F) "), 0);
    const long arrived = NumberAfter(run.output, "pieces arrived while reading ");
    const long pieces = (kMediaSize + 16383) / 16384;
    EXPECT_GT(arrived, pieces / 2) << run.output;
    EXPECT_GT(Number(runtest::LineAfter(run.output, "quillon-run: GetDelayTmCnt ")), 0u);
}

// The player's placeholder as the file system shows it, from this process,
// which has no library in it: its size through GetFileAttributesEx and
// FindFirstFile, and the bytes it takes on disk.
struct Seen {
    uint64_t attributes = ~0ull, listing = ~0ull, allocated = ~0ull;
};
Seen SeenFromTheDirectory(const std::string &path)
{
    Seen s;
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a))
        s.attributes = (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    WIN32_FIND_DATAA f;
    HANDLE find = FindFirstFileA(path.c_str(), &f);
    if (find != INVALID_HANDLE_VALUE) {
        s.listing = (static_cast<uint64_t>(f.nFileSizeHigh) << 32) | f.nFileSizeLow;
        FindClose(find);
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    FILE_STANDARD_INFO standard;
    if (h != INVALID_HANDLE_VALUE) {
        if (GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
            s.allocated = static_cast<uint64_t>(standard.AllocationSize.QuadPart);
        CloseHandle(h);
    }
    return s;
}

// By default the placeholder has the media's size, so that a directory listing
// and a size probe agree with the virtual file; --placeholder chooses another.
// Whatever its size, the player reads the media's bytes, never the
// placeholder's zeros.
TEST_F(QuillonRun, PlaceholderHasTheMediaSizeUnlessTold)
{
    struct Case {
        const char *option;
        uint64_t size;
    };
    const Case cases[] = {{"", kMediaSize}, {"--placeholder 1M", 1048576}, {"--placeholder 0", 0}};
    for (const Case &c : cases) {
        runtest::Captured run =
            runtest::RunCapture("quillon-run.exe --keep --rate 0 --latency 0 " + std::string(c.option) +
                                    " --source \"" + source_ + "\" -- crtplayer.exe {}",
                                kLimitMs);
        ASSERT_TRUE(run.finished) << c.option << "\n" << run.output;
        const std::string kept = runtest::LineAfter(run.output, "quillon-run: kept ");
        const std::string path = runtest::LineAfter(run.output, "quillon-run: player path ");
        ASSERT_FALSE(kept.empty()) << run.output;
        const Seen seen = SeenFromTheDirectory(path);
        testhost::RemoveTree(kept);
        EXPECT_EQ(runtest::LineAfter(run.output, "quillon-run: placeholder "), std::to_string(c.size) + " bytes")
            << c.option;
        EXPECT_EQ(seen.attributes, c.size) << c.option << ": GetFileAttributesEx of " << path;
        EXPECT_EQ(seen.listing, c.size) << c.option << ": FindFirstFile of " << path;
        EXPECT_LT(seen.allocated, 1048576u) << c.option << ": the placeholder takes (almost) no room";
        EXPECT_EQ(run.exitCode, 0u) << c.option << "\n" << run.output;
        EXPECT_EQ(runtest::LineAfter(run.output, "crtplayer: file digest "), Hex(Fnv1a(media_))) << c.option << "\n"
                                                                                                 << run.output;
    }
}

TEST_F(QuillonRun, ExitCodesAndRefusals)
{
    struct Case {
        std::string args;
        DWORD exitCode;
        const char *says;  // in the output
    };
    const Case cases[] = {
        // crtplayer without a file name exits with 2: quillon-run passes it on.
        {"--source \"" + source_ + "\" --rate 0 -- crtplayer.exe", 2, "quillon-run: program exit code 2"},
        {"--source \"" + dir_ + "\\missing.wmv\" -- crtplayer.exe {}", 125, "no media file"},
        {"--source \"" + source_ + "\" -- no-such-program.exe {}", 125, "cannot start no-such-program.exe"},
        // A bad command line is 2, as for every tool; 125 is quillon-run's own failure.
        {"--source \"" + source_ + "\" crtplayer.exe", 2, "unknown argument"},
        {"--source \"" + source_ + "\" --loss 2 -- crtplayer.exe {}", 2, "--loss"},
    };
    for (const Case &c : cases) {
        runtest::Captured run = runtest::RunCapture("quillon-run.exe " + c.args, kLimitMs);
        ASSERT_TRUE(run.finished) << c.args;
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
}

// This test's directory, with its trailing backslash.
std::string ThisDirectory()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n < MAX_PATH ? n : 0);
    return dir.substr(0, dir.find_last_of('\\') + 1);
}

const bool kThis64 = sizeof(void *) == 8;

// The other build's bin directory (build/win/bin beside build/win64/bin).
std::string OtherBuildBin()
{
    return ThisDirectory() + (kThis64 ? "..\\..\\win\\bin\\" : "..\\..\\win64\\bin\\");
}

bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// This build's quillon-run given the other kind's player hands it to the other
// build's quillon-run, whose agent serves it: the same digests as over the file.
TEST_F(QuillonRun, AProgramOfTheOtherKindRunsWithTheOtherKindsAgent)
{
    const std::string otherPlayer = OtherBuildBin() + "crtplayer.exe";
    if (!Exists(otherPlayer) || !Exists(OtherBuildBin() + "quillon-run.exe"))
        GTEST_SKIP() << "the other build is not there: " << OtherBuildBin();
    runtest::Captured plain = runtest::RunCapture("\"" + otherPlayer + "\" \"" + source_ + "\"", kLimitMs);
    ASSERT_EQ(plain.exitCode, 0u) << plain.output;
    const std::string readsDigest = runtest::LineAfter(plain.output, "crtplayer: reads digest ");
    ASSERT_FALSE(readsDigest.empty()) << plain.output;

    runtest::Captured run = runtest::RunCapture(
        "quillon-run.exe --source \"" + source_ + "\" --rate 16M --latency 20 -- \"" + otherPlayer + "\" {}", kLimitMs);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find(std::string("is a ") + (kThis64 ? "32-bit" : "64-bit") + " program: running it with " +
                              OtherBuildBin() + "quillon-run.exe"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(runtest::LineAfter(run.output, "crtplayer: file digest "), Hex(Fnv1a(media_))) << run.output;
    EXPECT_EQ(runtest::LineAfter(run.output, "crtplayer: reads digest "), readsDigest);
    EXPECT_GT(Number(runtest::LineAfter(run.output, "quillon-run: wait notices (0x40A) ")), 0u) << run.output;
}

// A quillon-run with nothing beside it refuses with its own code: the other
// kind's program finds no quillon-run of that kind, its own kind no agent.
TEST_F(QuillonRun, RefusesWhenTheAgentOfTheProgramsKindIsMissing)
{
    const std::string lone = dir_ + "\\a\\b\\";
    ASSERT_TRUE(CreateDirectoryA((dir_ + "\\a").c_str(), nullptr) && CreateDirectoryA(lone.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA((ThisDirectory() + "quillon-run.exe").c_str(), (lone + "quillon-run.exe").c_str(), FALSE));
    struct Case {
        std::string program;
        const char *says;
    };
    std::vector<Case> cases = {{ThisDirectory() + "crtplayer.exe", "quillon.dll beside it is missing"}};
    const std::string otherPlayer = OtherBuildBin() + "crtplayer.exe";
    if (Exists(otherPlayer))
        cases.push_back({otherPlayer, kThis64
                                          ? "is a 32-bit program; the 32-bit quillon-run.exe, quillon-run-agent.dll "
                                            "and quillon.dll it needs are in none of: "
                                          : "is a 64-bit program; the 64-bit quillon-run.exe, quillon-run-agent.dll "
                                            "and quillon.dll it needs are in none of: "});
    for (const Case &c : cases) {
        runtest::Captured run = runtest::RunCapture(
            "\"" + lone + "quillon-run.exe\" --source \"" + source_ + "\" -- \"" + c.program + "\" {}", kLimitMs);
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.exitCode, 125u) << c.program << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.program << "\n" << run.output;
        EXPECT_EQ(run.output.find("crtplayer: "), std::string::npos) << "the program never ran\n" << run.output;
    }
}

}  // namespace

// The player that sizes the file through _fstat64, _filelengthi64 and
// GetFileSizeEx and reads it with ReadFileEx, tail first, over a placeholder
// of 0 bytes: every size it learns and every byte it reads come from the
// library. Both builds of it, msvcrt's and the universal C runtime's.
TEST_F(QuillonRun, ExPlayerOfBothRuntimesSeesTheMediaSizeOverAnEmptyPlaceholder)
{
    for (const char *player : {"crtplayer.exe", "crtplayer-ucrt.exe"}) {
        SCOPED_TRACE(player);
        runtest::Captured plain = runtest::RunCapture(std::string(player) + " --ex \"" + source_ + "\"", kLimitMs);
        ASSERT_TRUE(plain.finished) << plain.output;
        ASSERT_EQ(plain.exitCode, 0u) << plain.output;
        const std::string fileDigest = runtest::LineAfter(plain.output, "crtplayer: file digest ");
        const std::string readsDigest = runtest::LineAfter(plain.output, "crtplayer: reads digest ");
        ASSERT_EQ(fileDigest, Hex(Fnv1a(media_))) << plain.output;

        runtest::Captured run =
            runtest::RunCapture("quillon-run.exe --source \"" + source_ +
                                    "\" --rate 16M --latency 20 --placeholder 0 -- " + player + " --ex {}",
                                kLimitMs);
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        const std::string size = std::to_string(kMediaSize);
        EXPECT_EQ(runtest::LineAfter(run.output, "crtplayer: sizes "), "_fstat64 " + size + ", _filelengthi64 " + size +
                                                                           ", _lseeki64 " + size + ", _telli64 " +
                                                                           size + ", GetFileSizeEx " + size)
            << run.output;
        EXPECT_EQ(runtest::LineAfter(run.output, "crtplayer: file digest "), fileDigest) << run.output;
        EXPECT_EQ(runtest::LineAfter(run.output, "crtplayer: reads digest "), readsDigest);
    }
}

TEST_F(QuillonRun, ALongPathAwareUtf8PlayerReadsALongNonAnsiNamedVirtualFile)
{
    // A player as today's are built (long-path aware, UTF-8 as its ANSI code
    // page) reads a plain file: the digests of its two C-runtime passes.
    runtest::Captured plain = runtest::RunCapture("wideplayer.exe \"" + source_ + "\"", kLimitMs);
    ASSERT_TRUE(plain.finished) << plain.output;
    ASSERT_EQ(plain.exitCode, 0u) << plain.output;
    ASSERT_EQ(runtest::LineAfter(plain.output, "wideplayer: acp "), "65001") << "its manifest took effect";
    const std::string digest = Hex(Fnv1a(media_)) + ", " + std::to_string(kMediaSize) + " bytes";
    ASSERT_EQ(runtest::LineAfter(plain.output, "wideplayer: wide digest "), digest);

    // The virtual file under a name in Cyrillic and CJK characters, 239
    // characters long (248 bytes in UTF-8, which a Unix file system takes),
    // making the path longer than MAX_PATH; its placeholder has 0 bytes.
    const std::string name =
        "player_\\u0444\\u0438\\u043b\\u044c\\u043c_\\u7535\\u5f71" + std::string(220, 'x') + ".wmv";
    runtest::Captured run =
        runtest::RunCapture("quillon-run.exe --source \"" + source_ + "\" --rate 16M --placeholder 0 --name " + name +
                                " -- wideplayer.exe {}",
                            kLimitMs);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(runtest::LineAfter(run.output, "wideplayer: wide digest "), digest) << run.output;
    EXPECT_EQ(runtest::LineAfter(run.output, "wideplayer: narrow digest "), digest) << run.output;
}

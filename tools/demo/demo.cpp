// quillon-demo: a host process that serves one virtual file end to end. It
// starts quillon.dll on a fresh root, makes a content from a media file (given,
// or generated) or from an HTTP origin's block-info file, runs a download
// engine steered by the library's notices (the simulated one, or the HTTP
// engine fetching from the origin), and plays the file through plain file
// calls at a play rate while the blocks arrive, showing the progress live and
// a summary at the end.
#include <windows.h>

#include <cstdio>
#include <memory>

#include "content_fixture.h"
#include "block_info_source.h"
#include "demo_engine.h"
#include "demo_options.h"
#include "demo_player.h"
#include "host_support.h"
#include "media_generator.h"
#include "progress_line.h"
#include "size_text.h"
#include "svg_report.h"

using namespace demo;

namespace {

// Run points these two at its own local objects, because a console handler gets no context
// argument. OnConsoleBreak tests each for null before using it.
testhost::Library *g_library = nullptr;
DemoPlayer *g_player = nullptr;
// Set on the console handler's thread and never cleared. Run's loop reads it so that, after a
// break, it no longer waits for the engine once the player is done.
volatile bool g_broken = false;

// Ctrl-C: waiting reads give up and the player stops; the run still cleans up.
BOOL WINAPI OnConsoleBreak(DWORD)
{
    // Windows calls the handler on a thread of its own while Run goes on. The flag is set first,
    // so Run's loop can already see the break when the player reports its end.
    g_broken = true;
    if (g_player)
        g_player->RequestStop();
    if (g_library && g_library->SetQuitFlag)
        g_library->SetQuitFlag(1);
    // TRUE marks the event as handled. FALSE would pass Ctrl-C to the default handler, which ends
    // the process without running the destructors in Run, and the run directory would stay on
    // disk.
    return TRUE;
}

double Seconds(DWORD ms)
{
    return ms / 1000.0;
}

// Stops and unloads the library at the end of the run: the page file stays
// open until the library is unloaded.
struct LibraryRun {
    testhost::Library &lib;
    // Set by Run right after InitialRootDir. Setup can fail before that point, and then Uninitial
    // is skipped and the module is only freed.
    bool started = false;
    ~LibraryRun()
    {
        if (started)
            lib.Uninitial();
        // Cleared before the module goes, because OnConsoleBreak calls into the library through
        // this pointer.
        g_library = nullptr;
        FreeLibrary(lib.module);
    }
};

// Everything the run makes on disk, removed at its end.
struct RunDirectory {
    // root, pgf and a generated media file lie below dir. With --media, media is the user's own
    // path instead; only dir is removed, so that file is not deleted for being played.
    std::string dir, root, pgf, media;
    ~RunDirectory()
    {
        if (!dir.empty())
            testhost::RemoveTree(dir);
    }
};

// A media file known only by its size: with --url and no local copy the
// player has nothing to compare with.
class SizeOnlyMedia : public testhost::MediaSource {
public:
    explicit SizeOnlyMedia(uint32_t size) : size_(size) { }
    uint32_t Size() const override { return size_; }
    bool Read(uint32_t, void *, uint32_t) override { return false; }

private:
    uint32_t size_;
};

// The summary of a finished run. playStart: when the player started (ms of the run).
void PrintSummary(const std::string &media, bool generated, uint32_t size, DWORD playStart, const DemoPlayer &player,
                  const EngineView &engine, bool compared)
{
    const DWORD delay = player.DelayTmCnt();
    const bool equal = player.EqualToSource();
    const uint32_t downloadMs = (engine.DoneTick() ? engine.DoneTick() : GetTickCount()) - engine.StartTick();
    const NoticeCounts notices = engine.Notices();
    std::printf("\nsummary\n");
    std::printf("  media          %s (%u bytes%s)\n", media.c_str(), size, generated ? ", generated" : "");
    std::printf(
        "  played         %llu of %u bytes in %u reads and %u seeks over %.1f s (%.1f s to %.1f s of the run)\n",
        static_cast<unsigned long long>(player.Played()), size, player.Reads(), player.Seeks(),
        Seconds(player.ElapsedMs()), Seconds(playStart), Seconds(playStart + player.ElapsedMs()));
    if (!player.Failure().empty())
        std::printf("  player failed  %s\n", player.Failure().c_str());
    if (player.FirstMismatch() != DemoPlayer::kNone)
        std::printf("  first byte that differs from the source: %u\n", player.FirstMismatch());
    const bool mismatch = player.FirstMismatch() != DemoPlayer::kNone;
    if (compared)
        std::printf("  source         %s; FNV-1a 64 of the played bytes %016llx, of the source %016llx\n",
                    equal      ? "equal (every read compared with the source as it played)"
                    : mismatch ? "NOT EQUAL"
                               : "the bytes played so far are equal, but the player did not finish",
                    static_cast<unsigned long long>(player.PlayedDigest()),
                    static_cast<unsigned long long>(player.SourceDigest()));
    else
        std::printf("  source         no copy to compare with (--media FILE); FNV-1a 64 of the played bytes %016llx\n",
                    static_cast<unsigned long long>(player.PlayedDigest()));
    std::printf("  waits          %u reads waited, %.2f s in all, longest %.2f s\n", player.WaitedReads(),
                player.WaitedMs() / 1000.0, player.LongestWaitMs() / 1000.0);
    std::printf("  GetDelayTmCnt  0x%08lX: %lu reads waited, %lu s\n", static_cast<unsigned long>(delay),
                static_cast<unsigned long>(delay >> 16), static_cast<unsigned long>(delay & 0xFFFF));
    engine.PrintDownload(downloadMs);
    std::printf("  notices        0x40A %u, 0x40B %u, 0x40F %u\n", notices.waits, notices.changes, notices.failures);
}

// Registers the engine's receiver for the notices; false (said) when refused.
bool Register(testhost::Library &lib, const EngineView &engine, std::initializer_list<WORD> ids)
{
    for (WORD id : ids)
        if (!lib.RegMessageRecv(id, engine.ReceiverId())) {
            std::printf("quillon-demo: registering for 0x%03X was refused\n", id);
            return false;
        }
    return true;
}

// Plays the content while the engine delivers it, then prints the summary.
// compared: playerMedia holds the source's bytes to compare with.
int PlayAndReport(const DemoOptions &o, testhost::Library &lib, const testhost::ContentPaths &content, uint32_t size,
                  testhost::MediaSource &playerMedia, bool compared, EngineView &engine, const std::string &media,
                  bool generated, DWORD start)
{
    std::printf("player           %s/s in reads of %u bytes, %s\n",
                o.playRate > 0 ? testhost::MiBText(o.playRate).c_str() : "unlimited", o.chunk,
                o.jumps ? "by tenths 0 1 2 6 3 4 5 7 8 9" : "from start to end");
    PlayerOptions po;
    po.compare = compared;
    po.bytesPerSecond = o.playRate;
    po.chunk = o.chunk;
    po.plan = PlayPlan(size, o.jumps);
    DemoPlayer player(content.playerPath, playerMedia, lib, content.id, po, start);
    g_player = &player;
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);

    const bool terminal = !o.lines && ProgressDisplay::StdoutIsConsole();
    ProgressDisplay display(terminal, o.lineEveryMs);
    if (terminal)
        std::printf("bar: # played, > play position (W: waiting), = stored ahead, - partly stored, . missing\n");
    Timeline timeline;
    timeline.mediaSize = size;

    std::string error;
    if (!engine.Start(&error) || !player.Start()) {
        std::printf("quillon-demo: cannot start the engine or the player: %s\n", error.c_str());
        return 2;
    }
    const DWORD playStart = GetTickCount() - start;
    auto progress = [&](uint32_t ms) {
        Progress p;
        p.ms = ms;
        p.position = player.Position();
        p.played = player.Played();
        p.playedBlocks = player.PlayedBlocks();
        p.size = size;
        std::vector<DWORD> ticks = engine.BlockStoredTicks();
        p.stored.resize(ticks.size());
        for (size_t b = 0; b < ticks.size(); ++b)
            p.stored[b] = ticks[b] != 0;
        p.waits = player.WaitedReads();
        p.waitedMs = player.WaitedMs();
        p.waiting = player.Waiting();
        p.fetching = engine.Fetching();
        // Rates over the last second of samples.
        const std::vector<Sample> &s = timeline.samples;
        size_t back = s.size();
        while (back > 0 && ms - s[back - 1].ms < 1000)
            --back;
        if (back > 0 && back <= s.size() && ms > s[back - 1].ms) {
            const Sample &then = s[back - 1];
            const double dt = (ms - then.ms) / 1000.0;
            p.downloadRate = (engine.BytesArrived() - then.bytesArrived) / dt;
            p.playRate = (p.played - then.played) / dt;
        }
        return p;
    };
    bool engineDone = false, engineFailed = false;
    DWORD playerEndTick = 0;
    for (;;) {
        const bool playerDone = player.WaitFinished(100);
        const uint32_t ms = GetTickCount() - start;
        Progress p = progress(ms);
        timeline.samples.push_back(
            Sample{ms, p.position, player.SegmentIndex(), p.played, engine.BlocksStored(), engine.BytesArrived()});
        engineDone = engine.Done();
        if (engine.Failed() && !engineFailed) {
            // The engine has given up: reads waiting for what it would have
            // fetched fail now rather than after their full wait.
            engineFailed = true;
            lib.SetQuitFlag(1);
        }
        if (playerDone && playerEndTick == 0)
            playerEndTick = GetTickCount();
        // The engine may still be finishing blocks the player has read from memory.
        if (playerDone && (engineDone || engineFailed || g_broken || GetTickCount() - playerEndTick > 30000)) {
            display.Finish(p);
            break;
        }
        display.Show(p);
    }
    g_player = nullptr;
    engine.Stop();

    timeline.waits = player.Waits();
    for (DWORD t : engine.BlockStoredTicks())
        timeline.blockStoredMs.push_back(t ? t - start : 0xFFFFFFFFu);

    const bool equal = player.EqualToSource();
    PrintSummary(media, generated, size, playStart, player, engine, compared);
    if (!o.report.empty()) {
        char title[256];
        std::snprintf(title, sizeof title, "%s played at %s/s, %s: %u reads waited, %.1f s",
                      testhost::MiBText(size).c_str(), testhost::MiBText(o.playRate).c_str(),
                      engine.Title().c_str(), player.WaitedReads(), player.WaitedMs() / 1000.0);
        timeline.title = title;
        if (WriteSvgReport(o.report, timeline, &error))
            std::printf("  report         %s\n", o.report.c_str());
        else
            std::printf("  report         %s\n", error.c_str());
    }
    std::printf("  elapsed        %.1f s\n", Seconds(GetTickCount() - start));
    if (engine.Failed())
        std::printf("engine stopped: %s\n", engine.Error().c_str());
    if (!compared && player.PlayedWhole()) {
        std::printf("result: the player played the whole file (no copy of the source to compare with)\n");
        return 0;
    }
    std::printf("result: %s\n", equal ? "the played bytes equal the source"
                                : player.FirstMismatch() != DemoPlayer::kNone
                                    ? "the played bytes do NOT equal the source"
                                    : "the player did not play the whole file");
    return equal ? 0 : 1;
}


// The run with the HTTP engine: the block-info file from the origin (or a
// file), the media fetched by Range requests. o.media, if given, is the copy
// of the source the played bytes are compared with.
int RunFromOrigin(const DemoOptions &o, testhost::Library &lib, LibraryRun &library, RunDirectory &run, DWORD start)
{
    std::string error;
    httpengine::OriginUrl url;
    if (!httpengine::ParseOriginUrl(o.url, url, &error)) {
        std::printf("quillon-demo: %s\n", error.c_str());
        return 2;
    }
    httpengine::HttpSession session;
    httpengine::OriginContent origin;
    if (!session.Open(&error) || !httpengine::MakeOriginContent(session, o.url, o.bif, run.root, origin, &error)) {
        std::printf("quillon-demo: cannot make the content: %s\n", error.c_str());
        return 2;
    }
    testhost::ContentPaths content;
    testhost::SetContentPaths(run.root, origin.id, testhost::PlayerExtension(o.url), content);
    if (!testhost::MakeSizedPlaceholder(content.playerPath, origin.mediaSize)) {
        std::printf("quillon-demo: cannot create the placeholder %s\n", content.playerPath.c_str());
        return 2;
    }
    std::printf("origin           %s\n", o.url.c_str());
    std::printf("content          %s (%u bytes, %u blocks, block-info file from %s)\n", origin.id.c_str(),
                origin.mediaSize, origin.blocks, origin.bifFrom.c_str());
    std::printf("player path      %s\n", content.playerPath.c_str());
    testhost::FileMedia copy;
    SizeOnlyMedia sizeOnly(origin.mediaSize);
    const bool compared = !o.media.empty();
    if (compared && (!copy.Open(o.media) || copy.Size() != origin.mediaSize)) {
        std::printf("quillon-demo: %s cannot be opened or is not of the %u bytes the block-info file gives\n",
                    o.media.c_str(), origin.mediaSize);
        return 2;
    }
    lib.InitialRootDir(run.root.c_str());
    library.started = true;

    httpengine::EngineSettings settings;
    settings.connections = o.connections;
    settings.aheadBlocks = o.aheadBlocks;
    std::unique_ptr<EngineView> engine =
        MakeHttpEngine(content.blockPath, url, origin.mediaSize, origin.id, origin.fileHash, settings);
    // No 0x40C: its scan would delete this run's content directory, which has
    // nothing stored yet; a run's page file is fresh and holds nothing.
    if (!Register(lib, *engine, {QUILLON_MSG_WAIT_NOTICE, QUILLON_MSG_BLOCK_CHANGE, QUILLON_MSG_BLOCK_DROPPED,
                                 QUILLON_MSG_WAIT_FAILED}))
        return 2;
    std::printf("download engine  HTTP Range requests to %s, %u connections, read-ahead %u blocks\n",
                engine->Fetching().empty() ? o.url.c_str() : httpengine::HostAndPort(url).c_str(), o.connections,
                o.aheadBlocks);
    return PlayAndReport(o, lib, content, origin.mediaSize, compared ? static_cast<testhost::MediaSource &>(copy)
                                                                    : static_cast<testhost::MediaSource &>(sizeOnly),
                         compared, *engine, compared ? o.media : o.url, false, start);
}

int Run(const DemoOptions &o)
{
    const DWORD start = GetTickCount();
    testhost::Library lib;
    if (!lib.Load()) {
        std::printf("quillon-demo: cannot load quillon.dll (error %lu)\n", GetLastError());
        return 2;
    }
    g_library = &lib;

    RunDirectory run;
    run.dir = testhost::MakeTempDir("demo");
    run.root = run.dir + "\\root";
    run.pgf = run.dir + "\\pgf";
    if (!CreateDirectoryA(run.root.c_str(), nullptr) || !CreateDirectoryA(run.pgf.c_str(), nullptr)) {
        std::printf("quillon-demo: cannot create the run directory %s\n", run.dir.c_str());
        return 2;
    }
    // The page file goes to a directory of the run's own, never to the root of
    // a drive chosen by free space.
    testhost::ScopedWindowsIni pgfPath("lmnetwork.ini", "vodnet", "pgfpath", run.pgf);
    LibraryRun library{lib};
    std::printf("root directory   %s\n", run.root.c_str());
    std::printf("page file in     %s\n", run.pgf.c_str());

    std::string error;
    bool generated = false;
    if (!o.url.empty())
        return RunFromOrigin(o, lib, library, run, start);
    if (o.media.empty()) {
        run.media = run.dir + "\\media.wmv";
        std::printf("media file       generating %s ... ", testhost::MiBText(o.generatedSize).c_str());
        std::fflush(stdout);
        const DWORD t = GetTickCount();
        if (!GenerateMediaFile(run.media, o.generatedSize, o.seed, &error)) {
            std::printf("\nquillon-demo: %s\n", error.c_str());
            return 2;
        }
        std::printf("%.1f s\n", Seconds(GetTickCount() - t));
        generated = true;
    } else {
        run.media = o.media;
    }
    testhost::FileMedia engineMedia, playerMedia;
    if (!engineMedia.Open(run.media) || !playerMedia.Open(run.media)) {
        std::printf("quillon-demo: cannot open %s, or it is empty or 4 GiB or more\n", run.media.c_str());
        return 2;
    }
    const uint32_t size = engineMedia.Size();

    const DWORD bifStart = GetTickCount();
    testhost::ContentPaths content;
    if (!testhost::MakeContentFromFile(run.root, run.media, o.crcCheck, content, &error)) {
        std::printf("quillon-demo: cannot make the content: %s\n", error.c_str());
        return 2;
    }
    std::printf("content          %s (%u bytes, blocks checked by %s, block-info file in %.1f s)\n", content.id.c_str(),
                size, o.crcCheck ? "CRC-32" : "sampled hash", Seconds(GetTickCount() - bifStart));
    std::printf("player path      %s\n", content.playerPath.c_str());
    // The placeholder has the media's size, so that the directory agrees with
    // the virtual file; shown as the file system reports it.
    WIN32_FILE_ATTRIBUTE_DATA placeholder;
    if (!GetFileAttributesExA(content.playerPath.c_str(), GetFileExInfoStandard, &placeholder)) {
        std::printf("quillon-demo: cannot read the placeholder %s\n", content.playerPath.c_str());
        return 2;
    }
    std::printf("placeholder      %llu bytes\n",
                (static_cast<unsigned long long>(placeholder.nFileSizeHigh) << 32) | placeholder.nFileSizeLow);

    lib.InitialRootDir(run.root.c_str());
    library.started = true;

    testhost::EngineOptions eo;
    eo.bytesPerSecond = o.downloadRate;
    eo.latencyMs = o.latencyMs;
    eo.loss = o.loss;
    eo.seed = o.seed;
    eo.windowBlocks = o.windowBlocks;
    eo.aheadPieces = 128;
    eo.rampMs = o.rampMs;
    std::unique_ptr<EngineView> engine = MakeSimulatedEngine(content.blockPath, engineMedia, eo);
    if (!Register(lib, *engine, {QUILLON_MSG_WAIT_NOTICE, QUILLON_MSG_BLOCK_CHANGE, QUILLON_MSG_BLOCK_DROPPED,
                                 QUILLON_MSG_WAIT_FAILED}))
        return 2;
    char ramp[64] = "";
    if (o.rampMs && o.downloadRate > 0)
        std::snprintf(ramp, sizeof ramp, " (from a quarter of it over %.1f s)", o.rampMs / 1000.0);
    std::printf("download engine  %s/s%s, latency %u ms, loss %.1f%%, scrambled %s\n",
                o.downloadRate > 0 ? testhost::MiBText(o.downloadRate).c_str() : "unlimited", ramp, o.latencyMs,
                o.loss * 100,
                o.windowBlocks ? ("within groups of " + std::to_string(o.windowBlocks) + " blocks").c_str()
                               : "over the whole file");
    return PlayAndReport(o, lib, content, size, playerMedia, true, *engine, run.media, generated, start);
}

}  // namespace

int main(int argc, char **argv)
{
    // Must come before any output: the C library allows setvbuf only before other operations on
    // the stream. With full buffering, text appears when the buffer fills or is flushed, so a
    // message that has to show at once needs its own fflush.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    DemoOptions options;
    std::string error;
    if (!ParseDemoOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "quillon-demo: %s\nRun \"quillon-demo --help\" for the usage.\n", error.c_str());
        return 2;
    }
    // Tested only after the whole command line has parsed, so --help next to a bad argument still
    // ends with status 2. Help wins over --version when both are given.
    if (options.help) {
        std::printf("%s", kDemoUsage);
        return 0;
    }
    if (options.version) {
        std::printf("quillon-demo %s\n", QUILLON_VERSION_TEXT);
        return 0;
    }
    const int rc = Run(options);
    std::fflush(stdout);
    return rc;
}

// quillon-demo: a host process that serves one virtual file end to end. It
// starts quillon.dll on a fresh root, makes a content from a media file (given,
// or generated), runs a simulated download engine steered by the library's
// notices, and plays the file through plain file calls at a play rate while
// the blocks arrive, showing the progress live and a summary at the end.
#include <windows.h>

#include <cstdio>
#include <memory>

#include "content_fixture.h"
#include "demo_options.h"
#include "demo_player.h"
#include "download_engine.h"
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

// The summary of a finished run. playStart: when the player started (ms of the run).
void PrintSummary(const std::string &media, bool generated, uint32_t size, DWORD playStart, const DemoPlayer &player,
                  const testhost::DownloadEngine &engine, const testhost::SteeringReceiver &receiver)
{
    // Two counters packed in one value: reads that waited in the high 16 bits, seconds in the low
    // 16. For example 0x00030007 prints as 3 reads and 7 s.
    const DWORD delay = player.DelayTmCnt();
    const bool equal = player.EqualToSource();
    // A done tick of 0 means the download has not finished; the time then runs up to now, and the
    // line below adds NOT FINISHED.
    const uint32_t downloadMs = (engine.DoneTick() ? engine.DoneTick() : GetTickCount()) - engine.StartTick();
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
    // Not equal has two causes that must stay apart: a byte that differed, or a player that
    // stopped early with all bytes right so far. Only the first prints NOT EQUAL.
    const bool mismatch = player.FirstMismatch() != DemoPlayer::kNone;
    std::printf("  source         %s; FNV-1a 64 of the played bytes %016llx, of the source %016llx\n",
                equal      ? "equal (every read compared with the source as it played)"
                : mismatch ? "NOT EQUAL"
                           : "the bytes played so far are equal, but the player did not finish",
                static_cast<unsigned long long>(player.PlayedDigest()),
                static_cast<unsigned long long>(player.SourceDigest()));
    std::printf("  waits          %u reads waited, %.2f s in all, longest %.2f s\n", player.WaitedReads(),
                player.WaitedMs() / 1000.0, player.LongestWaitMs() / 1000.0);
    std::printf("  GetDelayTmCnt  0x%08lX: %lu reads waited, %lu s\n", static_cast<unsigned long>(delay),
                static_cast<unsigned long>(delay >> 16), static_cast<unsigned long>(delay & 0xFFFF));
    std::printf("  blocks         %u of %u stored, %u writes refused, %u dropped (0x40D notices)\n",
                engine.BlocksStored(), engine.Blocks(), engine.WritesRefused(), receiver.BlocksDropped());
    // The rate is bytes * 1000 / ms: 6291456 bytes in 2000 ms give 3145728 bytes a second. A
    // download time of 0 ms prints a rate of 0 instead of dividing by zero.
    std::printf("  download       %llu bytes in %.1f s (%s/s), %u of %u pieces lost and asked for again%s\n",
                static_cast<unsigned long long>(engine.BytesWritten()), Seconds(downloadMs),
                testhost::MiBText(downloadMs ? engine.BytesWritten() * 1000.0 / downloadMs : 0).c_str(),
                engine.PiecesLost(), engine.Pieces(), engine.Done() ? "" : ", NOT FINISHED");
    std::printf("  notices        0x40A %u, 0x40B %u, 0x40F %u\n", receiver.WaitNotices(), receiver.BlockChanges(),
                receiver.WaitFailures());
}

// Sets up, plays and reports in one pass. Returns 2 when the setup fails, otherwise 0 when the
// played bytes equal the source and 1 when they do not or the player did not finish. The order of
// the local declarations is the order of teardown reversed: player, receiver and engine go first,
// then the media files, then the library, then the ini entry, and the run directory last, when
// nothing of the run should hold a file in it open.
int Run(const DemoOptions &o)
{
    // Zero point of the run: the times in the progress display, the samples and the report are
    // milliseconds since this tick.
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
    // CreateDirectoryA also fails when the directory exists, so a run never continues on a root or
    // page file directory left by another.
    if (!CreateDirectoryA(run.root.c_str(), nullptr) || !CreateDirectoryA(run.pgf.c_str(), nullptr)) {
        std::printf("quillon-demo: cannot create the run directory %s\n", run.dir.c_str());
        return 2;
    }
    // The page file goes to a directory of the run's own, never to the root of
    // a drive chosen by free space.
    testhost::ScopedWindowsIni pgfPath("lmnetwork.ini", "vodnet", "pgfpath", run.pgf);
    // Declared after run and pgfPath so that it is destroyed before them: the library lets go of
    // the page file before its directory is removed.
    LibraryRun library{lib};
    std::printf("root directory   %s\n", run.root.c_str());
    std::printf("page file in     %s\n", run.pgf.c_str());

    std::string error;
    bool generated = false;
    if (o.media.empty()) {
        run.media = run.dir + "\\media.wmv";
        std::printf("media file       generating %s ... ", testhost::MiBText(o.generatedSize).c_str());
        // stdout is fully buffered (see main), so without the flush this unfinished line would not
        // show while the file is being generated.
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
    // The engine and the player each read the source through an object of their own, so neither
    // depends on the other's.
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
    // The high half is widened to 64 bits before the shift; shifting a 32-bit DWORD by 32 is
    // undefined.
    std::printf("placeholder      %llu bytes\n",
                (static_cast<unsigned long long>(placeholder.nFileSizeHigh) << 32) | placeholder.nFileSizeLow);

    // The content and the page file setting are both in place before the library starts. started
    // is set only afterwards, so that the destructor pairs Uninitial with this call.
    lib.InitialRootDir(run.root.c_str());
    library.started = true;

    testhost::EngineOptions eo;
    eo.bytesPerSecond = o.downloadRate;
    eo.latencyMs = o.latencyMs;
    eo.loss = o.loss;
    // The same seed was given to the media generator above, so one --seed value steers both.
    eo.seed = o.seed;
    eo.windowBlocks = o.windowBlocks;
    eo.aheadPieces = 128;
    eo.rampMs = o.rampMs;
    // The receiver is built on a reference to the engine, so the engine is declared first and
    // outlives it.
    std::unique_ptr<testhost::DownloadEngine> engine(new testhost::DownloadEngine(content.blockPath, engineMedia, eo));
    std::unique_ptr<testhost::SteeringReceiver> receiver(new testhost::SteeringReceiver(*engine));
    // All four notices are registered before the engine and the player start, so that the first
    // read that waits already has a receiver to steer the engine.
    for (WORD id :
         {QUILLON_MSG_WAIT_NOTICE, QUILLON_MSG_BLOCK_CHANGE, QUILLON_MSG_BLOCK_DROPPED, QUILLON_MSG_WAIT_FAILED})
        if (!lib.RegMessageRecv(id, receiver->Id())) {
            std::printf("quillon-demo: registering for 0x%03X was refused\n", id);
            return 2;
        }
    // Stays empty when there is no ramp or the rate is unlimited, where a quarter of the rate has
    // no meaning. With 10000 ms it reads "(from a quarter of it over 10.0 s)".
    char ramp[64] = "";
    if (o.rampMs && o.downloadRate > 0)
        std::snprintf(ramp, sizeof ramp, " (from a quarter of it over %.1f s)", o.rampMs / 1000.0);
    std::printf("download engine  %s/s%s, latency %u ms, loss %.1f%%, scrambled %s\n",
                o.downloadRate > 0 ? testhost::MiBText(o.downloadRate).c_str() : "unlimited", ramp, o.latencyMs,
                o.loss * 100,
                o.windowBlocks ? ("within groups of " + std::to_string(o.windowBlocks) + " blocks").c_str()
                               : "over the whole file");
    std::printf("player           %s/s in reads of %u bytes, %s\n",
                o.playRate > 0 ? testhost::MiBText(o.playRate).c_str() : "unlimited", o.chunk,
                o.jumps ? "by tenths 0 1 2 6 3 4 5 7 8 9" : "from start to end");

    PlayerOptions po;
    po.bytesPerSecond = o.playRate;
    po.chunk = o.chunk;
    po.plan = PlayPlan(size, o.jumps);
    DemoPlayer player(content.playerPath, playerMedia, lib, content.id, po, start);
    // Set before the handler is installed, so that a break can reach the player from the handler's
    // first call on.
    g_player = &player;
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);

    const bool terminal = !o.lines && ProgressDisplay::StdoutIsConsole();
    ProgressDisplay display(terminal, o.lineEveryMs);
    if (terminal)
        std::printf("bar: # played, > play position (W: waiting), = stored ahead, - partly stored, . missing\n");
    Timeline timeline;
    timeline.mediaSize = size;

    // The engine starts first, so that it is there when the player's first read needs data; if it
    // fails, the player is not started at all.
    if (!engine->Start() || !player.Start()) {
        std::printf("quillon-demo: cannot start the engine or the player\n");
        return 2;
    }
    const DWORD playStart = GetTickCount() - start;
    // Takes one snapshot for the display. It must run before the sample of the same moment is
    // added to timeline.samples, because the rates compare now with earlier samples.
    auto progress = [&](uint32_t ms) {
        Progress p;
        p.ms = ms;
        p.position = player.Position();
        p.played = player.Played();
        p.playedBlocks = player.PlayedBlocks();
        p.size = size;
        std::vector<DWORD> ticks = engine->BlockStoredTicks();
        p.stored.resize(ticks.size());
        // A stored tick of 0 means the block has not been stored yet.
        for (size_t b = 0; b < ticks.size(); ++b)
            p.stored[b] = ticks[b] != 0;
        p.waits = player.WaitedReads();
        p.waitedMs = player.WaitedMs();
        p.waiting = player.Waiting();
        // Rates over the last second of samples.
        const std::vector<Sample> &s = timeline.samples;
        size_t back = s.size();
        // Walks back to the newest sample that is at least 1000 ms old. At 5000 ms with samples at
        // 3900, 4000 and 4100, it stops at 4000, so dt is 1.0 s. In the first second there is
        // none, back ends at 0 and the rates keep their initial values.
        while (back > 0 && ms - s[back - 1].ms < 1000)
            --back;
        if (back > 0 && back <= s.size() && ms > s[back - 1].ms) {
            const Sample &then = s[back - 1];
            const double dt = (ms - then.ms) / 1000.0;
            p.downloadRate = (engine->BytesWritten() - then.bytesWritten) / dt;
            p.playRate = (p.played - then.played) / dt;
        }
        return p;
    };
    bool engineDone = false;
    // Tick at which the player was first seen finished, 0 until then. From it the loop gives the
    // engine up to 30000 ms more to finish, unless a break cuts that short.
    DWORD playerEndTick = 0;
    for (;;) {
        const bool playerDone = player.WaitFinished(100);
        const uint32_t ms = GetTickCount() - start;
        Progress p = progress(ms);
        timeline.samples.push_back(
            Sample{ms, p.position, player.SegmentIndex(), p.played, engine->BlocksStored(), engine->BytesWritten()});
        // Read after the sample is taken, so when this turns true the loop still shows the final
        // state through Finish before it leaves.
        engineDone = engine->Done();
        if (playerDone && playerEndTick == 0)
            playerEndTick = GetTickCount();
        // The engine may still be finishing blocks the player has read from memory.
        if (playerDone && (engineDone || g_broken || GetTickCount() - playerEndTick > 30000)) {
            display.Finish(p);
            break;
        }
        display.Show(p);
    }
    // From here on a break no longer calls the player, which is destroyed when Run returns.
    g_player = nullptr;
    // Stopped before its block ticks and counters are read for the report and the summary.
    engine->Stop();

    timeline.waits = player.Waits();
    // Turns ticks into milliseconds of the run: with start 10000, a block stored at 13500 becomes
    // 3500. 0xFFFFFFFF marks a block that was never stored, since 0 would read as stored at the
    // start.
    for (DWORD t : engine->BlockStoredTicks())
        timeline.blockStoredMs.push_back(t ? t - start : 0xFFFFFFFFu);

    const bool equal = player.EqualToSource();
    PrintSummary(run.media, generated, size, playStart, player, *engine, *receiver);
    if (!o.report.empty()) {
        char title[256];
        std::snprintf(title, sizeof title, "%s played at %s/s, downloaded at %s/s: %u reads waited, %.1f s",
                      testhost::MiBText(size).c_str(), testhost::MiBText(o.playRate).c_str(),
                      testhost::MiBText(o.downloadRate).c_str(), player.WaitedReads(), player.WaitedMs() / 1000.0);
        timeline.title = title;
        // A report that cannot be written prints its error but leaves the exit status alone, which
        // depends on the played bytes only.
        if (WriteSvgReport(o.report, timeline, &error))
            std::printf("  report         %s\n", o.report.c_str());
        else
            std::printf("  report         %s\n", error.c_str());
    }
    std::printf("  elapsed        %.1f s\n", Seconds(GetTickCount() - start));
    std::printf("result: %s\n", equal ? "the played bytes equal the source"
                                : player.FirstMismatch() != DemoPlayer::kNone
                                    ? "the played bytes do NOT equal the source"
                                    : "the player did not play the whole file");
    return equal ? 0 : 1;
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

// Costs of serving virtual files, each beside its reference measured in the
// same run: (a) how soon a waiting player read returns once the write that
// completes its block is made; (b) sequential player reads of a stored content
// against ReadFile of the same bytes from a plain file; (c) download-engine
// ingest in each check mode against WriteFile of the same bytes. Not a test.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "content_fixture.h"
#include "host_support.h"

namespace {

// A block is 128 pieces (2097152 / 16384), so pieces written from a block boundary never straddle
// two blocks.
const uint32_t kBlock = 2097152, kPiece = 16384;

// Takes v by value so that sorting leaves the caller's samples in their order. The index is p *
// size rounded down and capped at the last element: 56 samples give index 28 for p = 0.5 and index
// 55, the largest sample, for p = 0.99. v must not be empty, since size() - 1 would wrap.
double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min<size_t>(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

HANDLE OpenVirtual(const std::string &path)
{
    // OPEN_EXISTING creates nothing, so MakeContent has to run before either path of a content is
    // opened.
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// Writes media bytes [from, to) at the same offsets in the file, one piece per call; the last
// piece may be shorter. media must hold at least `to` bytes. The plain files and the virtual ones
// go through this same loop, which keeps the write pattern equal on both sides of a comparison.
bool WriteRange(HANDLE h, const std::vector<uint8_t> &media, uint32_t from, uint32_t to)
{
    BOOL ok = TRUE;
    for (uint32_t at = from; at < to; at += kPiece) {
        SetFilePointer(h, static_cast<LONG>(at), nullptr, FILE_BEGIN);
        DWORD n;
        ok = WriteFile(h, media.data() + at, std::min<uint32_t>(kPiece, to - at), &n, nullptr);
    }
    return ok != FALSE;
}

struct Env {
    testhost::Library lib;
    std::string root, pgf;
};

// (a) Wake-up latency over `blocks` blocks.
void WakeLatency(Env &env, uint32_t blocks)
{
    testhost::Content c;
    testhost::MakeContent(env.root, blocks * kBlock, 41, true, c);
    HANDLE engine = OpenVirtual(c.blockPath);
    HANDLE player = OpenVirtual(c.playerPath);
    std::vector<double> fromStart, fromReturn;
    std::vector<uint8_t> buf(4096);
    for (uint32_t b = 0; b < blocks; ++b) {
        // For block 0 this writes bytes 0 to 2080767, 127 of the 128 pieces, which leaves the
        // block incomplete.
        WriteRange(engine, c.media, b * kBlock, (b + 1) * kBlock - kPiece);  // all but the last piece
        std::atomic<double> returned{0};
        std::atomic<bool> reading{false};
        std::thread reader([&] {
            // The last 100 bytes of the block lie inside the withheld piece (offset 2097052 for
            // block 0, whose withheld piece starts at 2080768), so the read asks for data not yet
            // written.
            SetFilePointer(player, static_cast<LONG>((b + 1) * kBlock - 100), nullptr, FILE_BEGIN);
            DWORD n;
            reading = true;
            ReadFile(player, buf.data(), 100, &n, nullptr);
            returned = quillon::BenchSeconds();
        });
        // The flag is set just before ReadFile, so it shows only that the thread has got that far;
        // the sleep after it gives the call time to enter its wait.
        while (!reading)
            Sleep(0);
        Sleep(30);  // the read is waiting now
        double t0 = quillon::BenchSeconds();
        WriteRange(engine, c.media, (b + 1) * kBlock - kPiece, (b + 1) * kBlock);
        double t1 = quillon::BenchSeconds();
        // The join must come before `returned` is used, and before the next round reuses player
        // and buf, which the thread holds by reference.
        reader.join();
        fromStart.push_back((returned - t0) * 1000);
        // The reader can wake before WriteFile returns to this thread, which would make the
        // difference negative; such samples count as 0.
        fromReturn.push_back(std::max(0.0, (returned - t1) * 1000));
    }
    CloseHandle(player);
    CloseHandle(engine);
    std::printf("(a) waiting read returns after the completing WriteFile, %u blocks\n", blocks);
    std::printf("    from its start  p50 %.2f ms  p99 %.2f ms\n", Percentile(fromStart, 0.5),
                Percentile(fromStart, 0.99));
    std::printf("    from its return p50 %.2f ms  p99 %.2f ms   (polling every 100 ms: about 50 ms on average)\n",
                Percentile(fromReturn, 0.5), Percentile(fromReturn, 0.99));
    std::printf("BENCH wake-up after the completing write, p99 | %.2f ms | 50 ms | %.3f | p99 <= 2 ms\n",
                Percentile(fromStart, 0.99), Percentile(fromStart, 0.99) / 50.0);
}

// Returns the seconds taken to read from the start in chunk-sized calls. A failed read or the end
// of the file stops the loop early, and the time so far is still returned. buf must hold chunk
// bytes.
double ReadAll(HANDLE h, uint32_t size, uint32_t chunk, std::vector<uint8_t> &buf)
{
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    double t0 = quillon::BenchSeconds();
    for (uint32_t at = 0; at < size;) {
        DWORD n = 0;
        if (!ReadFile(h, buf.data(), chunk, &n, nullptr) || n == 0)
            break;
        at += n;
    }
    return quillon::BenchSeconds() - t0;
}

// (b) Sequential reads of a stored content against a plain file.
void SequentialReads(Env &env, uint32_t size)
{
    testhost::Content c;
    testhost::MakeContent(env.root, size, 42, true, c);
    HANDLE engine = OpenVirtual(c.blockPath);
    // The whole content is written before any timing, so the player reads below measure stored
    // data and not waiting.
    WriteRange(engine, c.media, 0, size);
    std::string plainPath = env.root + "\\plain.bin";
    HANDLE plain = CreateFileA(plainPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(plain, c.media.data(), size, &n, nullptr);
    HANDLE player = OpenVirtual(c.playerPath);
    // 1 MiB, the largest chunk size in the loop below.
    std::vector<uint8_t> buf(1 << 20);
    std::printf("(b) sequential reads of a stored %u MiB content\n", size >> 20);
    for (uint32_t chunk : {65536u, 262144u, 1048576u}) {
        // An untimed pass brings the plain file into the system cache, so its timed passes are not
        // charged for a first read from disk.
        ReadAll(plain, size, chunk, buf);  // warm
        // Each side keeps its fastest of three passes, which damps noise from other activity; 1e9
        // seconds is just a start value that a real pass undercuts.
        double tp = 1e9, tv = 1e9;
        for (int i = 0; i < 3; ++i) {
            tp = std::min(tp, ReadAll(plain, size, chunk, buf));
            tv = std::min(tv, ReadAll(player, size, chunk, buf));
        }
        double mbP = size / tp / 1048576, mbV = size / tv / 1048576;
        std::printf("    %4u KiB reads: player %7.0f MiB/s   plain file %7.0f MiB/s   %.2fx\n", chunk >> 10, mbV, mbP,
                    mbV / mbP);
        // The last column is only printed as the target ratio; nothing here compares it with the
        // result or changes the exit code.
        std::printf("BENCH player read %u KiB | %.0f MiB/s | %.0f MiB/s | %.3f | %s\n", chunk >> 10, mbV, mbP,
                    mbV / mbP,
                    chunk == 1048576 ? ">= 0.5"
                    : chunk == 65536 ? ">= 0.25"
                                     : "-");
    }
    // The plain file was opened with share mode 0, so DeleteFileA can succeed only after its
    // handle is closed.
    CloseHandle(player);
    CloseHandle(plain);
    CloseHandle(engine);
    DeleteFileA(plainPath.c_str());
}

// (c) Ingest in each check mode against plain writes of the same pieces.
void Ingest(Env &env, uint32_t size)
{
    std::printf("(c) download-engine ingest of a %u MiB content in 16 KiB writes\n", size >> 20);
    for (bool crc : {true, false}) {
        testhost::Content c;
        testhost::MakeContent(env.root, size, crc ? 43 : 44, crc, c);
        std::string plainPath = env.root + "\\ingest.bin";
        HANDLE plain = CreateFileA(plainPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        double t0 = quillon::BenchSeconds();
        WriteRange(plain, c.media, 0, size);
        // The flush falls inside the timed span, so the plain figure includes getting the data out
        // of the system cache. The engine side below times its writes alone, without opening or
        // closing.
        FlushFileBuffers(plain);
        double tp = quillon::BenchSeconds() - t0;
        CloseHandle(plain);
        DeleteFileA(plainPath.c_str());
        HANDLE engine = OpenVirtual(c.blockPath);
        t0 = quillon::BenchSeconds();
        bool ok = WriteRange(engine, c.media, 0, size);
        double tv = quillon::BenchSeconds() - t0;
        CloseHandle(engine);
        double mbP = size / tp / 1048576, mbV = size / tv / 1048576;
        std::printf("    %s: ingest %7.0f MiB/s   WriteFile+flush %7.0f MiB/s   %.2fx%s\n", crc ? "CRC " : "hash", mbV,
                    mbP, mbV / mbP, ok ? "" : "   (a write failed)");
        std::printf("BENCH ingest %s | %.0f MiB/s | %.0f MiB/s | %.3f | -\n", crc ? "CRC" : "hash", mbV, mbP,
                    mbV / mbP);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Unbuffered output shows each result at once and keeps the earlier ones if a later
    // measurement crashes.
    setvbuf(stdout, nullptr, _IONBF, 0);
    Env env;
    if (!env.lib.Load())
        return 1;
    env.root = testhost::MakeTempDir("bench-serve");
    // A sibling of root, not a folder inside it, which is why it needs its own RemoveTree at the
    // end.
    env.pgf = env.root + "-pgf";
    CreateDirectoryA(env.pgf.c_str(), nullptr);
    testhost::ScopedWindowsIni pgfPath("lmnetwork.ini", "vodnet", "pgfpath", env.pgf);
    env.lib.InitialRootDir(env.root.c_str());
    // The quick run uses 10 blocks, 32 MiB and 16 MiB in place of 56 blocks, 256 MiB and 64 MiB.
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    WakeLatency(env, quick ? 10 : 56);
    SequentialReads(env, quick ? 32u << 20 : 256u << 20);
    Ingest(env, quick ? 16u << 20 : 64u << 20);
    env.lib.Uninitial();
    testhost::RemoveTree(env.root);
    testhost::RemoveTree(env.pgf);
    return 0;
}

// Throughput of the block checks: CCrc32::Compute over 2 MiB beside zlib's
// crc32, and ComputeBufferHash of a 2 MiB block beside a plain SHA-1 of the
// 64 KiB that it samples. Run under Wine: build/win/wine-run bench_crc_hash.exe
#include <windows.h>

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_line.h"
#include "blockinfo/crc32.h"
#include "blockinfo/crypt_hash.h"
#include "blockinfo/sampled_hash.h"
#include "blockinfo/sha1.h"

using namespace quillon;

namespace {

// Checks the CRC code against zlib on one pseudo-random block, then times the CRC and hash
// routines over it and prints each beside its reference. main fills the block and stops with exit
// code 1 if a checksum differs or the hash fails. After that it passes each routine as a lambda to
// Time, which returns seconds per call, and MiBps turns those into rates. Every timed lambda
// stores part of its result in the volatile g_Sink, so the compiler can't drop the work.
const uint32_t kBlock = 2097152;
volatile uint32_t g_Sink;

// Seconds per call of f: the best of 7 rounds of about 0.1 s each.
template <class F> double Time(F f)
{
    f();
    unsigned reps = 1;
    for (;;) {
        const double t0 = quillon::BenchSeconds();
        for (unsigned i = 0; i < reps; ++i)
            f();
        if (quillon::BenchSeconds() - t0 > 0.1)
            break;
        reps *= 2;
    }
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        const double t0 = quillon::BenchSeconds();
        for (unsigned i = 0; i < reps; ++i)
            f();
        const double t = (quillon::BenchSeconds() - t0) / reps;
        if (t < best)
            best = t;
    }
    return best;
}

double MiBps(double bytes, double seconds)
{
    return bytes / seconds / 1048576.0;
}

}  // namespace

int main()
{
    // The 16 spare bytes let the odd-address run read kBlock bytes from data + 1 within bounds.
    std::vector<uint8_t> block(kBlock + 16);
    uint32_t x = 2463534242u;
    for (auto &b : block) {
        // Xorshift step: the fixed seed gives the same bytes in each run, and it must not be 0,
        // which would stay 0 forever.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = uint8_t(x);
    }
    const uint8_t *data = block.data();
    const CCrc32 crc;

    const uint32_t zlibValue = uint32_t(crc32(0L, data, kBlock));
    if (crc.Compute(data, kBlock) != zlibValue || crc.ComputeBytewise(data, kBlock) != zlibValue) {
        std::printf("CRC mismatch with zlib\n");
        return 1;
    }
    std::printf("CRC-32 over 2 MiB (carry-less multiply available: %s)\n", crc32_detail::CpuHasClmul() ? "yes" : "no");
    const double tZlib = Time([&] { g_Sink = uint32_t(crc32(0L, data, kBlock)); });
    const double tOurs = Time([&] { g_Sink = crc.Compute(data, kBlock); });
    // Calls the sliced routine directly, from the all-ones register that CRC-32 starts with; this
    // value is not compared with zlib's.
    const double tSliced = Time([&] { g_Sink = crc32_detail::UpdateSliced(~0u, data, kBlock); });
    const double tBytewise = Time([&] { g_Sink = crc.ComputeBytewise(data, kBlock); });
    std::printf("  zlib crc32          %8.0f MiB/s\n", MiBps(kBlock, tZlib));
    std::printf("  CCrc32::Compute     %8.0f MiB/s  %5.2fx zlib\n", MiBps(kBlock, tOurs), tZlib / tOurs);
    std::printf("  slicing-by-16 only  %8.0f MiB/s  %5.2fx zlib\n", MiBps(kBlock, tSliced), tZlib / tSliced);
    std::printf("  byte-wise table     %8.0f MiB/s  %5.2fx zlib\n", MiBps(kBlock, tBytewise), tZlib / tBytewise);
    const double tOurs1 = Time([&] { g_Sink = crc.Compute(data + 1, kBlock); });
    std::printf("  CCrc32::Compute, buffer at an odd address: %.0f MiB/s\n", MiBps(kBlock, tOurs1));
    // Every stored block is checked by CRC or hash: no slower than zlib's CRC.
    PrintBenchLine("CRC-32 of 2 MiB: CCrc32::Compute vs zlib crc32", MiBps(kBlock, tOurs), MiBps(kBlock, tZlib),
                   "MiB/s", ">= 1.0");

    // The 64 KiB that the sampled hash of a 2 MiB block reads, in one piece.
    std::vector<uint8_t> samples;
    // Takes the last 512 bytes of each 16 KiB: 15872 is 16384 - 512. The last piece, k = 127,
    // starts at 2096640 and ends at 2097152, exactly the block's end.
    for (uint32_t k = 0; k < 128; ++k)
        samples.insert(samples.end(), data + 15872 + k * 16384, data + 15872 + k * 16384 + 512);
    std::string text;
    // Run once untimed to catch a failure here, since the timed lambdas ignore the result and read
    // s[0].
    if (!ComputeBufferHash(data, kBlock, text)) {
        std::printf("ComputeBufferHash failed\n");
        return 1;
    }
    std::printf("\nSampled hash of a 2 MiB block (CryptoAPI provider: %s)\n", SharedCryptProvider() ? "yes" : "no");
    const double tSampled = Time([&] {
        std::string s;
        ComputeBufferHash(data, kBlock, s);
        g_Sink = uint32_t(s[0]);
    });
    const double tSampledBuiltin = Time([&] {
        std::string s;
        ComputeBufferHashBuiltin(data, kBlock, s);
        g_Sink = uint32_t(s[0]);
    });
    uint8_t digest[20];
    const double tPlain = Time([&] {
        CSha1::Hash(samples.data(), samples.size(), digest);
        g_Sink = digest[0];
    });
    // Built outside the lambda, so its construction is not part of the figure.
    CCryptHash crypt(SharedCryptProvider());
    const double tPlainCrypt = Time([&] {
        crypt.ComputeHash(CALG_SHA1, samples.data(), uint32_t(samples.size()), digest);
        g_Sink = digest[0];
    });
    std::printf("  plain SHA-1 of 64 KiB, built-in      %8.1f us  %8.0f MiB/s\n", tPlain * 1e6, MiBps(65536, tPlain));
    std::printf("  plain SHA-1 of 64 KiB, CryptoAPI     %8.1f us  %8.0f MiB/s\n", tPlainCrypt * 1e6,
                MiBps(65536, tPlainCrypt));
    // The rate counts the whole block, 32 times the 64 KiB of samples. The "x" columns divide
    // plain time by sampled time, so below 1 means slower than the plain hash.
    std::printf("  ComputeBufferHash (CryptoAPI)        %8.1f us  %8.0f MiB/s of block  %5.2fx plain built-in, %5.2fx "
                "plain CryptoAPI\n",
                tSampled * 1e6, MiBps(kBlock, tSampled), tPlain / tSampled, tPlainCrypt / tSampled);
    std::printf("  ComputeBufferHashBuiltin             %8.1f us  %8.0f MiB/s of block  %5.2fx plain built-in\n",
                tSampledBuiltin * 1e6, MiBps(kBlock, tSampledBuiltin), tPlain / tSampledBuiltin);
    std::printf("  CCrc32::Compute of the same block    %8.1f us\n", tOurs * 1e6);
    // Sampling adds at most a quarter to hashing the samples themselves.
    PrintBenchLine("sampled hash of a 2 MiB block vs CryptoAPI SHA-1 of its 64 KiB of samples", tSampled * 1e6,
                   tPlainCrypt * 1e6, "us", "<= 1.25");
    return 0;
}

// Page file throughput beside plain file I/O of the same bytes, in one run:
//   stores: CPageFileSet::SaveBlock of 2 MiB blocks, against WriteFile of the
//           same slot bytes to a plain file (with and without FlushFileBuffers,
//           since every store flushes its views);
//   reads:  ReadRange in 64 KiB pieces (a player's reads), against ReadFile of
//           the same pieces from the plain file.
// The page file lives in a scratch directory next to the program; "pgfpath" is
// pointed there for the run and put back afterwards.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_line.h"
#include "blockinfo/crc32.h"
#include "storage/page_file_set.h"

using namespace quillon;

namespace {

constexpr uint32_t kBlocks = 40;  // fits the 47 slots of a 100 MiB page file
constexpr uint32_t kReadPiece = 65536;

class BenchContent : public CStoredContent {
public:
    explicit BenchContent(uint8_t id = 0x42) : m_id(id) { }
    // CRCs of the blocks, as a block-info file with a CRC table gives them.
    std::vector<uint32_t> crcs;
    Hash20 FileHash() const override
    {
        Hash20 h;
        h.fill(m_id);
        return h;
    }
    std::string HeaderText() const override { return "bench"; }
    uint32_t BlockCount() const override { return kBlocks; }
    uint32_t MediaFileSize() const override { return kBlocks * kBlockDataSize; }
    uint32_t BlockSize() const override { return kBlockDataSize; }
    uint32_t ReaderKind() const override { return 2; }
    bool DeclaredBlockCrc(uint32_t b, uint32_t &crc) const override
    {
        if (b >= crcs.size())
            return false;
        crc = crcs[b];
        return true;
    }
    bool ExpectedBlockHashText(uint32_t, std::string &) const override { return false; }

private:
    uint8_t m_id;
};

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

double PlainWrites(const std::string &path, const std::vector<std::vector<uint8_t>> &slots, bool flush)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    const LARGE_INTEGER t0 = Now();
    for (const std::vector<uint8_t> &s : slots) {
        DWORD put = 0;
        WriteFile(f, s.data(), DWORD(s.size()), &put, nullptr);
        if (flush)
            FlushFileBuffers(f);
    }
    const double s = Seconds(t0, Now());
    CloseHandle(f);
    return s;
}

}  // namespace

int main()
{
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe);
    dir = dir.substr(0, dir.find_last_of('\\')) + "\\bench_pagefile_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string pageFile = dir + "\\lmrds.pgf", plain = dir + "\\plain.bin";

    char oldPgf[MAX_PATH] = {};
    GetPrivateProfileStringA("vodnet", "pgfpath", "\x01", oldPgf, sizeof oldPgf, "lmnetwork.ini");
    WritePrivateProfileStringA("vodnet", "pgfpath", dir.c_str(), "lmnetwork.ini");
    {
        CPageFileSave create(pageFile);
        create.SetFreeBytes(524288000);  // 100 MiB
        create.Open(true);
        // A page file never stored into is made anew at its drive's size when it
        // is loaded: one block of another content keeps it at 100 MiB.
        const BenchContent seed(0x17);
        const std::vector<uint8_t> bytes(kBlockDataSize, 0x17);
        const BlockStoreRequest r = MakeBlockStoreRequest(
            MakeSlotHeader(uint32_t(std::time(nullptr)), Hash20{}, seed.FileHash(), 0, seed.MediaFileSize()),
            bytes.data(), kBlockDataSize);
        create.StoreBlock(seed, 0, &r, sizeof r);
    }

    BenchContent content;
    std::vector<std::vector<uint8_t>> blocks(kBlocks), slots(kBlocks);
    for (uint32_t b = 0; b < kBlocks; ++b) {
        blocks[b].resize(kBlockDataSize);
        for (uint32_t i = 0; i < kBlockDataSize; ++i)
            blocks[b][i] = uint8_t(i * 13 + b);
        slots[b].resize(kSlotHeaderSize);
        EncodeSlotHeader(
            MakeSlotHeader(uint32_t(std::time(nullptr)), Hash20{}, content.FileHash(), b, content.MediaFileSize()),
            slots[b].data());
        slots[b].insert(slots[b].end(), blocks[b].begin(), blocks[b].end());
    }

    int failures = 0;
    double storeSeconds = 0, readSeconds = 0;
    {
        CPageFileSet set;
        set.LoadPageFiles();
        const LARGE_INTEGER t0 = Now();
        for (uint32_t b = 0; b < kBlocks; ++b) {
            failures += !set.SaveBlock(content, b, blocks[b].data(), kBlockDataSize, Hash20{}).store.Written();
        }
        storeSeconds = Seconds(t0, Now());

        std::vector<uint8_t> piece(kReadPiece);
        const LARGE_INTEGER t1 = Now();
        for (uint32_t b = 0; b < kBlocks; ++b)
            for (uint32_t off = 0; off < kBlockDataSize; off += kReadPiece) {
                uint32_t count = 0;
                failures += !set.ReadRange(content, b, off, kReadPiece, count, piece.data());
            }
        readSeconds = Seconds(t1, Now());
        failures +=
            std::memcmp(piece.data(), blocks[kBlocks - 1].data() + kBlockDataSize - kReadPiece, kReadPiece) != 0;
    }

    // The next session's first reads: each block is checked once, whole, by
    // its CRC before its first bytes are served.
    double checkedSeconds = 0;
    {
        for (uint32_t b = 0; b < kBlocks; ++b)
            content.crcs.push_back(CCrc32().Compute(blocks[b].data(), kBlockDataSize));
        CPageFileSet next;
        next.LoadPageFiles();
        std::vector<uint8_t> piece(kReadPiece);
        const LARGE_INTEGER t1 = Now();
        for (uint32_t b = 0; b < kBlocks; ++b)
            for (uint32_t off = 0; off < kBlockDataSize; off += kReadPiece) {
                uint32_t count = 0;
                failures += !next.ReadRange(content, b, off, kReadPiece, count, piece.data());
            }
        checkedSeconds = Seconds(t1, Now());
    }

    const double plainFlushed = PlainWrites(plain, slots, true);
    const double plainWrites = PlainWrites(plain, slots, false);
    HANDLE f = CreateFileA(plain.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    std::vector<uint8_t> piece(kReadPiece);
    const LARGE_INTEGER t2 = Now();
    for (uint32_t b = 0; b < kBlocks; ++b)
        for (uint32_t off = 0; off < kBlockDataSize; off += kReadPiece) {
            OVERLAPPED at = {};
            at.Offset = b * kSlotSize + kSlotHeaderSize + off;
            DWORD got = 0;
            ReadFile(f, piece.data(), kReadPiece, &got, &at);
        }
    const double plainRead = Seconds(t2, Now());
    CloseHandle(f);

    const double mb = double(kBlocks) * kBlockDataSize / 1048576.0;
    std::printf("blocks stored: %u x 2 MiB, failures: %d\n", kBlocks, failures);
    std::printf("store     %8.1f blocks/s | WriteFile+Flush %8.1f blocks/s (page file / plain %.2f) | WriteFile %8.1f "
                "blocks/s (page file / plain %.2f)\n",
                kBlocks / storeSeconds, kBlocks / plainFlushed, plainFlushed / storeSeconds, kBlocks / plainWrites,
                plainWrites / storeSeconds);
    std::printf("read back %8.1f MB/s     | ReadFile        %8.1f MB/s     (page file / plain %.2f)  [64 KiB reads]\n",
                mb / readSeconds, mb / plainRead, plainRead / readSeconds);
    // A store maps, copies and flushes a slot, the header and the index: at most
    // twice the time of writing and flushing the slot's bytes to a plain file.
    PrintBenchLine("page file store of 2 MiB blocks vs WriteFile+FlushFileBuffers", kBlocks / storeSeconds,
                   kBlocks / plainFlushed, "blocks/s", ">= 0.5");
    // A read holds the machine-wide event and checks the slot header: at most
    // twice the time of a plain read of the same bytes.
    PrintBenchLine("page file ReadRange of 64 KiB vs ReadFile", mb / readSeconds, mb / plainRead, "MB/s", ">= 0.5");
    // The first read of each block in a session also reads the block whole and
    // takes its CRC-32: at most eight times a plain read of the same bytes.
    PrintBenchLine("page file ReadRange of 64 KiB, new session (each block checked once) vs ReadFile",
                   mb / checkedSeconds, mb / plainRead, "MB/s", ">= 0.125");

    DeleteFileA(pageFile.c_str());
    DeleteFileA(plain.c_str());
    RemoveDirectoryA(dir.c_str());
    WritePrivateProfileStringA("vodnet", "pgfpath", std::strcmp(oldPgf, "\x01") ? oldPgf : nullptr, "lmnetwork.ini");
    return failures ? 1 : 0;
}

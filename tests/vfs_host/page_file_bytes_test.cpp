// A page file laid out by hand, byte by byte, as an earlier run would have left
// it: the library keeps it and serves its block, and the records the host gets
// about it (0x40C, 0x40D) carry the known bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "content_fixture.h"
#include "host_support.h"
#include "serving_fixture.h"

using testhost::Received;
using testhost::Receiver;

namespace {

// The content: MediaBytes(5000000, 31), checked by CRC. Its whole-file hash
// (and so its content ID) and the header's CRC were computed once with Python 3
// (hashlib.sha1, zlib.crc32, base64.b32encode) from the same media bytes and
// the header bytes laid out below, not with this library. The hash is the
// SHA-1 of LE32(5000000) and the 2048 bytes at each multiple of 312500; the CRC
// covers header bytes 8..1835.
const uint32_t kSize = 5000000;
const uint32_t kSeed = 31;
const char kContentId[] = "droydu4mdjvg3abaxnpa4qe7bgth4ojz";
const char kContentIdUpper[] = "DROYDU4MDJVG3ABAXNPA4QE7BGTH4OJZ";
const uint8_t kFileHash[20] = {0x1c, 0x5d, 0x81, 0xd3, 0x8c, 0x1a, 0x6a, 0x6d, 0x80, 0x20,
                               0xbb, 0x5e, 0x0e, 0x40, 0x9f, 0x09, 0xa6, 0x7e, 0x39, 0x39};
const uint32_t kHeaderCrc = 0xE3A72333;

const uint32_t kFileSize = 20971520;  // 7 slots of 2098768 bytes and the 4 MiB index area
const uint32_t kSlot0 = 1836;
const uint32_t kIndexStart = kFileSize - 9500;  // one record

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// The file header. The ring has gone round once (7 slot writes, every slot of
// the first pass), so the next store reuses slot 0.
std::vector<uint8_t> FileHeader()
{
    std::vector<uint8_t> b(1836, 0);
    std::memcpy(&b[0], ".PFS", 4);
    Put32(b, 4, kHeaderCrc);
    Put32(b, 8, 1836);  // header length
    Put32(b, 12, kFileSize);
    Put32(b, 16, 7);        // slot writes
    Put32(b, 20, 2098768);  // slot size
    Put32(b, 24, 1);        // index records
    Put32(b, 28, kIndexStart);
    std::memcpy(&b[32], "C:\\pgf\\lmrds.pgf", 16);  // where it was made
    Put32(b, 292, 0x60000000);                      // created
    Put32(b, 296, 0x60000100);                      // last store
    Put32(b, 300, 1);                               // record position 0
    Put32(b, 556, 0x7F);                            // slots 0..6 written in the first pass
    Put32(b, 812, 7);                               // slot count
    Put32(b, 816, 1);                               // version
    return b;
}

// Slot 0's header: block 0 of the content, which is checked by CRC (no block hash).
std::vector<uint8_t> SlotHeader()
{
    std::vector<uint8_t> b(1616, 0);
    std::memcpy(&b[0], ".PBF", 4);
    Put32(b, 4, 1);
    Put32(b, 8, 0x60000100);  // stored
    Put32(b, 12, 1616);       // header length
    std::memcpy(&b[40], kFileHash, 20);
    Put32(b, 60, 0);        // block number
    Put32(b, 64, 2097152);  // block size
    Put32(b, 68, kSize);    // media file size
    b[1612] = 1;
    return b;
}

// The content's index record: block 0 in slot 0, of 3 blocks; no header text.
std::vector<uint8_t> IndexRecord()
{
    std::vector<uint8_t> b(9500, 0);
    std::memcpy(&b[0], "IDIX", 4);
    std::memcpy(&b[4], kFileHash, 20);
    Put32(b, 24, 1);        // stored blocks
    Put32(b, 28, 1);        // block set: block 0
    Put32(b, 284, kSlot0);  // slot offset of block 0
    Put32(b, 8736, 3);      // block count
    return b;
}

bool WriteAt(HANDLE f, uint32_t at, const void *p, uint32_t n)
{
    DWORD written = 0;
    return SetFilePointer(f, static_cast<LONG>(at), nullptr, FILE_BEGIN) == at &&
           WriteFile(f, p, n, &written, nullptr) && written == n;
}

// Index of the first byte of want that got does not hold; want.size() when
// got starts with all of want.
size_t FirstDifference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want)
{
    size_t i = 0;
    while (i < want.size() && i < got.size() && got[i] == want[i])
        ++i;
    return i;
}

std::vector<uint8_t> ReadAt(const std::string &path, uint32_t at, uint32_t n)
{
    std::vector<uint8_t> out(n);
    HANDLE f =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD got = 0;
    if (f == INVALID_HANDLE_VALUE)
        return {};
    if (SetFilePointer(f, static_cast<LONG>(at), nullptr, FILE_BEGIN) != at ||
        !ReadFile(f, out.data(), n, &got, nullptr))
        got = 0;
    CloseHandle(f);
    out.resize(got);
    return out;
}

class HandLaidPageFile : public testhost::ServingFixture {
protected:
    // Starts the library on the content, with its page file laid out by hand
    // before the start.
    void StartOnHandLaidPageFile()
    {
        ASSERT_TRUE(lib.Load());
        root = testhost::MakeTempDir("handpgf");
        pgf = root + "-pgf";
        CreateDirectoryA(pgf.c_str(), nullptr);
        pgfPath.reset(new testhost::ScopedWindowsIni("lmnetwork.ini", "vodnet", "pgfpath", pgf));
        ASSERT_TRUE(testhost::MakeContent(root, kSize, kSeed, true, content));
        ASSERT_EQ(content.id, kContentId) << "the writer names the content by its known hash";
        pageFile = pgf + "\\lmrds.pgf";
        HANDLE f = CreateFileA(pageFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        const std::vector<uint8_t> header = FileHeader(), slot = SlotHeader(), record = IndexRecord();
        const bool written = WriteAt(f, 0, header.data(), 1836) && WriteAt(f, kSlot0, slot.data(), 1616) &&
                             WriteAt(f, kSlot0 + 1616, content.media.data(), kBlock) &&
                             WriteAt(f, kIndexStart, record.data(), 9500) && SetEndOfFile(f);
        CloseHandle(f);
        ASSERT_TRUE(written);
        lib.InitialRootDir(root.c_str());
    }
    // Reads [at, at + n) through a download-engine handle, which never waits:
    // true when the bytes are there and equal the media.
    bool EngineReads(HANDLE engine, uint32_t at, uint32_t n)
    {
        std::vector<uint8_t> buf(n);
        SetFilePointer(engine, static_cast<LONG>(at), nullptr, FILE_BEGIN);
        DWORD got = 0;
        return ReadFile(engine, buf.data(), n, &got, nullptr) && got == n &&
               std::memcmp(buf.data(), content.media.data() + at, n) == 0;
    }

    std::string pageFile;
};

}  // namespace

TEST_F(HandLaidPageFile, IsKeptAndServesItsBlockAndTheScanReportsIt)
{
    StartOnHandLaidPageFile();
    HANDLE engine = OpenEngine();
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(EngineReads(engine, 0, kBlock)) << "block 0 comes from the hand-laid slot";
    EXPECT_FALSE(EngineReads(engine, kBlock, 100)) << "block 1 was never stored";
    CloseHandle(engine);
    HANDLE player = OpenPlayer();
    std::vector<uint8_t> buf(4096);
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(player, buf.data(), 4096, &got, nullptr));
    EXPECT_EQ(got, 4096u);
    EXPECT_EQ(std::memcmp(buf.data(), content.media.data(), 4096), 0);
    CloseHandle(player);

    Receiver r;
    ASSERT_TRUE(lib.RegMessageRecv(WM_LOCALBITSETCHECKCOMPLETE, r.Id()));  // starts a scan
    ASSERT_TRUE(r.WaitFor(1));
    const Received scan = r.Messages()[0];
    EXPECT_EQ(scan.id, static_cast<UINT>(WM_LOCALBITSETCHECKCOMPLETE));
    ASSERT_EQ(scan.lParam, 1) << "one content";
    // The 552-byte entry, laid out by hand: hash, reserved, the bitmap (block 0
    // is the top bit of its first byte), bitmap bytes, blocks, blocks present,
    // the block-info file's path, which names the directory by the upper-case
    // text of the hash.
    std::vector<uint8_t> entry(sizeof(LocalBitsetEntry), 0);
    std::memcpy(&entry[0], kFileHash, 20);
    entry[24] = 0x80;
    Put32(entry, 280, 1);
    Put32(entry, 284, 3);
    Put32(entry, 288, 1);
    const std::string bif = root + "\\" + kContentIdUpper + "\\bif.bif";
    std::memcpy(&entry[292], bif.c_str(), bif.size());
    EXPECT_EQ(FirstDifference(scan.payload, entry), entry.size()) << "the first byte that differs";

    const std::vector<uint8_t> head = ReadAt(pageFile, 0, 1836);
    EXPECT_EQ(FirstDifference(head, FileHeader()), 1836u) << "the header was neither replaced nor rewritten";
}

TEST_F(HandLaidPageFile, TheNextStoreReusesSlotZeroAndReportsTheDroppedBlock)
{
    StartOnHandLaidPageFile();
    Receiver r;
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_BLOCK_DROPPED, r.Id()));
    HANDLE engine = OpenEngine();
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(EngineReads(engine, 0, kBlock));
    ASSERT_TRUE(WriteBlock(engine, 1));
    ASSERT_TRUE(r.WaitFor(1));
    const Received dropped = r.Messages()[0];
    EXPECT_EQ(dropped.id, static_cast<UINT>(QUILLON_MSG_BLOCK_DROPPED));
    // The 24-byte entry: the whole-file hash, then block 0 as a 32-bit number.
    std::vector<uint8_t> entry(sizeof(DroppedBlockEntry), 0);
    std::memcpy(&entry[0], kFileHash, 20);
    EXPECT_EQ(FirstDifference(dropped.payload, entry), entry.size()) << "the first byte that differs";

    EXPECT_FALSE(EngineReads(engine, 0, 100)) << "block 0 is gone";
    EXPECT_TRUE(EngineReads(engine, kBlock, kBlock));
    // Slot 0 now names block 1 of the same content.
    const std::vector<uint8_t> slot = ReadAt(pageFile, kSlot0, 72);
    ASSERT_EQ(slot.size(), 72u);
    EXPECT_EQ(std::vector<uint8_t>(slot.begin() + 40, slot.begin() + 60),
              std::vector<uint8_t>(kFileHash, kFileHash + 20));
    EXPECT_EQ(std::vector<uint8_t>(slot.begin() + 60, slot.begin() + 64), (std::vector<uint8_t>{1, 0, 0, 0}));
    CloseHandle(engine);
}

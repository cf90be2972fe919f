// The local scan on real page files and content directories: which entries it
// posts, which directories it deletes, and when it must delete nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "address_space_squeeze.h"
#include "blockinfo/sha1_hash.h"
#include "host/notice_poster.h"
#include "host_support.h"
#include "scan/local_scan.h"
#include "scan/scan_texts.h"
#include "scan_fixture.h"
#include "storage/page_file_set.h"
#include "threads/inter_module_thread.h"

namespace quillon {
namespace {

using test::Content;
using test::MakeContent;
using test::PathExists;
using testhost::Received;

// Base32 text of a hash, used to build the directory name expected in a reported bif_path.
std::string Upper(const Hash20 &h)
{
    return CSha1Hash(h.data()).ToBase32();
}

// Unpacks a posted result. lParam is the number of entries, and the payload may be longer than
// they need. If it is shorter, the test fails here and the entries stay zeroed, so nothing is read
// past its end.
std::vector<LocalBitsetEntry> Entries(const Received &m)
{
    std::vector<LocalBitsetEntry> out(size_t(m.lParam));
    const size_t size = out.size() * sizeof(LocalBitsetEntry);
    EXPECT_LE(size, m.payload.size());
    if (size <= m.payload.size() && size != 0)
        std::memcpy(out.data(), m.payload.data(), size);
    return out;
}

bool NoPageFileOnFixedDrives()
{
    char roots[MAX_PATH] = {};
    GetLogicalDriveStringsA(sizeof roots - 1, roots);
    // The buffer holds strings such as "C:\" one after another, each with its own zero, and an
    // empty string ends the list. The step is therefore the length plus one, 4 bytes for "C:\".
    for (const char *r = roots; *r; r += std::strlen(r) + 1)
        if (GetDriveTypeA(r) == DRIVE_FIXED && PathExists(std::string(1, r[0]) + ":\\lmrds.pgf"))
            return false;
    return true;
}

// A sink whose first line waits until the test lets it go.
class BlockingSink : public test::RecordingSink {
public:
    // Both events are manual-reset and start unset. Once set they stay set, so after the release
    // every later line passes without waiting.
    BlockingSink()
        : entered(CreateEventA(nullptr, TRUE, FALSE, nullptr)), release(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~BlockingSink() override
    {
        CloseHandle(entered);
        CloseHandle(release);
    }
    void LogV(const char *tag, const char *format, va_list args) override
    {
        EXPECT_FALSE(gone) << "a line reached a sink that was taken away";
        // The line is recorded before entered is set, so a test that has waited for entered can
        // count on finding it. The 30 second limit keeps a test that never releases the sink from
        // hanging the scan for good.
        test::RecordingSink::LogV(tag, format, args);
        SetEvent(entered);
        WaitForSingleObject(release, 30000);
    }
    HANDLE entered, release;
    // Set by a test once SetLogObject(nullptr) has returned; from then on any line that arrives is
    // a failure.
    volatile bool gone = false;
};

// A notice sink that takes the scan's result block or refuses it, as a failed
// post does; the other notices are not the scan's.
class ResultSink : public INoticeSink {
public:
    explicit ResultSink(bool take) : take(take) { }
    void BlockDropped(const std::array<uint8_t, 20> &, uint32_t) override { ADD_FAILURE(); }
    bool LocalScanDone(void *block, uint32_t count) override
    {
        ++calls;
        entries = static_cast<LocalBitsetEntry *>(block);
        entryCount = count;
        if (!take)
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);  // a full message queue
        return take;
    }
    void ReadWaits(INoticeRecord &, const std::string &, uint32_t, uint32_t) override { ADD_FAILURE(); }
    void PlayPosition(INoticeRecord &, const std::string &, uint32_t) override { ADD_FAILURE(); }
    void ReadGaveUp() override { ADD_FAILURE(); }
    uint32_t ReceiverThread() const override { return 0; }

    const bool take;
    int calls = 0;
    LocalBitsetEntry *entries = nullptr;
    uint32_t entryCount = 0;
};

class LocalScanTest : public ::testing::Test {
protected:
    LocalScanTest()
        : name(::testing::UnitTest::GetInstance()->current_test_info()->name()), root("root_" + name), pgfDir(name),
          pgf(pgfDir.Path()), scan(pageFiles)
    {
        scan.SetRootDir(root.Path().c_str());
        poster.SetRoute(receiver.Id(), nullptr);
        scan.SetNoticeSink(&poster);
        scan.SetLogObject(&sink);
    }
    ~LocalScanTest() override
    {
        SetEvent(blocking.release);
        scan.StopScan();
        pageFiles.Unload();  // lets go of the page file before it is removed
    }

    // Runs one scan to its end, so that the checks after it see the final state of the disk. Its
    // ASSERTs leave only this method; the calling test goes on.
    void RunScan()
    {
        ASSERT_TRUE(scan.Start(nullptr));
        ASSERT_TRUE(scan.Stop(nullptr, 60000)) << "the scan did not end";
    }

    // What the scan posted: a marker posted after the scan ended arrives after
    // anything the scan posted.
    std::vector<Received> Posted()
    {
        // The receiver keeps its messages across scans, so the result also holds what earlier
        // scans of the same test posted. A test with several scans has to compare counts.
        const size_t before = receiver.Messages().size();
        EXPECT_TRUE(PostThreadMessageA(receiver.Id(), QUILLON_MSG_WAIT_FAILED, 0, 0));
        EXPECT_TRUE(receiver.WaitFor(before + 1));
        std::vector<Received> out;
        for (const Received &m : receiver.Messages())
            if (m.id == WM_LOCALBITSETCHECKCOMPLETE)
                out.push_back(m);
        return out;
    }

    // Compares whole lines, so a text with a format placeholder must be filled in by the caller
    // first.
    bool Logged(const char *text)
    {
        for (const std::string &line : sink.Lines())
            if (line == text)
                return true;
        return false;
    }

    std::string name;
    test::TreeDir root;
    test::ScratchDir pgfDir;
    test::ScopedPgfPath pgf;
    testhost::Receiver receiver;
    test::RecordingSink sink;
    BlockingSink blocking;  // for the tests that hold the scan at its first line
    CNoticePoster poster;
    CPageFileSet pageFiles;
    CLocalFileBlockBit scan;
};

TEST_F(LocalScanTest, ReportsStoredContentsAndDeletesTheOthers)
{
    const Content stored = MakeContent(root.Path(), 10, 1);
    const Content upper = MakeContent(root.Path(), 3, 2, "BIF.BIF");
    const Content nested = MakeContent(root.Path(), 2, 3);
    test::WriteFileAt(nested.dir + "\\movie.wmv", "media");
    test::WriteFileAt(nested.dir + "\\extra\\notes.txt", "notes");
    test::WriteFileAt(nested.dir + "\\extra\\deeper\\x.dat", "x");
    const std::string broken = root.Path() + "\\broken";
    test::WriteFileAt(broken + "\\bif.bif", std::string(200, 'z'));  // does not load
    test::WriteFileAt(broken + "\\movie.wmv", "media");
    // Only stored has a record here, with blocks 0 and 9 of its 10. The contents upper and nested
    // have none, which makes them the ones to delete.
    test::MakePageFile(pgfDir.PageFile(), {{stored.hash, 10, {0, 9}}});

    RunScan();

    const std::vector<Received> posted = Posted();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(1, posted[0].lParam);
    ASSERT_EQ(sizeof(LocalBitsetEntry), posted[0].heapSize);
    const LocalBitsetEntry e = Entries(posted[0]).at(0);
    EXPECT_EQ(0, std::memcmp(e.file_hash, stored.hash.data(), 20));
    EXPECT_EQ(0u, e.reserved);
    // Bits count from the top of each byte. Block 0 is 0x80 in byte 0; block 9 falls in byte 9 / 8
    // = 1 at position 9 % 8 = 1, which is 0x80 >> 1 = 0x40. Ten blocks need two bytes.
    EXPECT_EQ(0x80, e.bitmap[0]);
    EXPECT_EQ(0x40, e.bitmap[1]);
    EXPECT_EQ(std::vector<uint8_t>(254, 0), std::vector<uint8_t>(e.bitmap + 2, e.bitmap + 256));
    EXPECT_EQ(2u, e.bitmap_bytes);
    EXPECT_EQ(10u, e.block_count);
    EXPECT_EQ(2u, e.blocks_present);
    EXPECT_EQ(root.Path() + "\\" + Upper(stored.hash) + "\\bif.bif", std::string(e.bif_path));

    EXPECT_TRUE(PathExists(stored.bif));
    EXPECT_FALSE(PathExists(upper.dir)) << "BIF.BIF is examined like bif.bif";
    // Every file of the nested directory goes; its subdirectories keep it alive.
    EXPECT_FALSE(PathExists(nested.bif));
    EXPECT_FALSE(PathExists(nested.dir + "\\movie.wmv"));
    EXPECT_FALSE(PathExists(nested.dir + "\\extra\\notes.txt"));
    EXPECT_FALSE(PathExists(nested.dir + "\\extra\\deeper\\x.dat"));
    EXPECT_TRUE(PathExists(nested.dir + "\\extra\\deeper"));
    // A block-info file that does not load gives no hash to look up, so its directory is left
    // alone, media included.
    EXPECT_TRUE(PathExists(broken + "\\bif.bif"));
    EXPECT_TRUE(PathExists(broken + "\\movie.wmv"));

    const std::vector<std::string> lines = sink.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(kLogScanBeforeCheck, lines.front());
    EXPECT_TRUE(Logged(kLogScanBeforeDelete));
    EXPECT_EQ(kLogScanBeforePost, lines.back());
    for (const std::string &tag : sink.Tags())
        EXPECT_EQ("LocalScan", tag);
}

TEST_F(LocalScanTest, RecordsWithoutABlockCountTakeItFromTheBlockInfoFile)
{
    const Content empty = test::MakeEmptyContent(root.Path(), 7);  // declares no blocks
    const Content counted = MakeContent(root.Path(), 4, 8);        // declares 4
    Hash20 absent{};
    absent.fill(0x33);  // no directory at all
    // All three records carry a block count of 0. For empty the block-info file gives no count
    // either, for counted it gives 4, and for absent there is no file to ask.
    test::MakePageFile(pgfDir.PageFile(), {{empty.hash, 0, {0}}, {counted.hash, 0, {1}}, {absent, 0, {2}}});

    RunScan();

    const std::vector<Received> posted = Posted();
    ASSERT_EQ(1u, posted.size());
    ASSERT_EQ(1, posted[0].lParam) << "only the record whose block count is known gives an entry";
    // The block has room for every record; the unused tail stays zero.
    ASSERT_EQ(3 * sizeof(LocalBitsetEntry), posted[0].heapSize);
    EXPECT_EQ(std::vector<uint8_t>(2 * sizeof(LocalBitsetEntry), 0),
              std::vector<uint8_t>(posted[0].payload.begin() + sizeof(LocalBitsetEntry), posted[0].payload.end()));
    const LocalBitsetEntry e = Entries(posted[0]).at(0);
    EXPECT_EQ(0, std::memcmp(e.file_hash, counted.hash.data(), 20));
    EXPECT_EQ(4u, e.block_count);
    EXPECT_EQ(1u, e.bitmap_bytes);
    // Block 1 of 4 is the second bit from the top, 0x80 >> 1 = 0x40, and four blocks fit in one
    // bitmap byte.
    EXPECT_EQ(0x40, e.bitmap[0]);
    EXPECT_EQ(1u, e.blocks_present);
    EXPECT_TRUE(PathExists(empty.bif));
    EXPECT_TRUE(PathExists(counted.bif));
}

TEST_F(LocalScanTest, ContentsWithStoredBlocksStayWhenNoEntryCameOut)
{
    // The only record gives no entry; its blocks are stored all the same.
    const Content empty = test::MakeEmptyContent(root.Path(), 9);
    const Content orphan = MakeContent(root.Path(), 2, 10);
    test::MakePageFile(pgfDir.PageFile(), {{empty.hash, 0, {0}}});

    RunScan();

    EXPECT_TRUE(Posted().empty());
    EXPECT_TRUE(PathExists(empty.bif));
    // The orphan's removal proves that the deletion step ran, so empty survived because of its
    // record and not because nothing was deleted.
    EXPECT_FALSE(PathExists(orphan.dir));
}

TEST_F(LocalScanTest, WithNoPageFileAnywhereEveryLoadableContentGoes)
{
    ASSERT_TRUE(NoPageFileOnFixedDrives()) << "a drive root holds lmrds.pgf (left by another program?); "
                                              "this test needs a machine without page files";
    const Content a = MakeContent(root.Path(), 2, 11);
    const Content b = MakeContent(root.Path(), 5, 12);
    const std::string broken = root.Path() + "\\broken";
    test::WriteFileAt(broken + "\\bif.bif", std::string(300, 'q'));

    RunScan();

    // Finding no page file means that no blocks are stored, so deletion goes ahead. The next test
    // has a page file that exists but cannot be opened, and there nothing may go.
    EXPECT_FALSE(scan.PageFilesLoaded());
    EXPECT_TRUE(Posted().empty());
    EXPECT_FALSE(PathExists(a.dir));
    EXPECT_FALSE(PathExists(b.dir));
    EXPECT_TRUE(PathExists(broken + "\\bif.bif"));
    EXPECT_FALSE(PathExists(pgfDir.PageFile())) << "the scan creates no page file";
}

TEST_F(LocalScanTest, APageFileThatCannotBeOpenedProtectsEveryContent)
{
    const Content stored = MakeContent(root.Path(), 3, 13);
    const Content other = MakeContent(root.Path(), 3, 14);
    test::MakePageFile(pgfDir.PageFile(), {{stored.hash, 3, {1}}});
    // Share mode 0 makes every other attempt to open the file fail while this handle is open, so
    // it is held for the whole scan.
    HANDLE held = CreateFileA(pgfDir.PageFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    RunScan();
    CloseHandle(held);

    EXPECT_FALSE(scan.PageFilesLoaded());
    EXPECT_TRUE(Posted().empty());
    EXPECT_TRUE(PathExists(stored.bif));
    // This content has no record, yet it stays: without the records the scan cannot tell an orphan
    // from a stored content.
    EXPECT_TRUE(PathExists(other.bif));
    EXPECT_TRUE(Logged(kLogScanPageFileUnusable));
}

using test::AddressSpaceSqueeze;

DWORD WINAPI ReturnAtOnce(void *)
{
    return 0;
}

// Runs the same setup twice. With enough memory the orphan is deleted and an entry posted, which
// shows that the enlarged index itself is readable; under the squeeze only the buffer allocation
// differs, and nothing may be deleted.
TEST_F(LocalScanTest, AnIndexThatCannotBeReadProtectsEveryContent)
{
    const std::string path = pgfDir.PageFile();
    const struct {
        const char *what;
        bool squeezed;
    } cases[] = {{"memory for the index buffer", false}, {"too little memory for the index buffer", true}};
    uint32_t seed = 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Content stored = MakeContent(root.Path(), 3, seed++);
        const Content other = MakeContent(root.Path(), 3, seed++);
        test::MakePageFile(path, {{stored.hash, 3, {1}}});
        const size_t postedBefore = Posted().size();
        // A full index: the stored record is the last of 441, the others are
        // unused bytes that the load skips. Its buffer is larger than a hole.
        PageFileHeader h = test::ReadRawHeader(path);
        h.recordCount = kMaxIndexRecords;
        // The start is counted back from the end of the file, so the real record keeps its place
        // as the last one.
        h.indexStart = h.fileSize - kMaxIndexRecords * kIndexRecordSize;
        test::WriteRawHeader(path, h);
        ASSERT_EQ(1u, test::ReadRawRecords(path).size());
        const uint32_t inUse = h.fileSize - h.indexStart;
        ASSERT_GT(inUse, AddressSpaceSqueeze::kHole);
        {
            // Lives only in this inner block: the address space is given back before the checks
            // below, which need memory themselves.
            std::unique_ptr<AddressSpaceSqueeze> squeeze;
            if (c.squeezed) {
                squeeze.reset(new AddressSpaceSqueeze);
                // Two probes pin down the cause. The index buffer must not fit, but a thread must
                // still start, or the scan would fail before it ever reached the index.
                std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[inUse]);
                ASSERT_EQ(nullptr, buffer.get()) << "the squeeze left room for the index buffer";
                HANDLE t = CreateThread(nullptr, 0, &ReturnAtOnce, nullptr, 0, nullptr);
                ASSERT_NE(nullptr, t) << "the squeeze left no room for a thread";
                EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 10000));
                CloseHandle(t);
            }
            RunScan();
        }
        // Lets go of the page file so that the next round can write a new one and the next scan
        // loads it afresh.
        pageFiles.Unload();

        const size_t posted = Posted().size() - postedBefore;
        EXPECT_TRUE(PathExists(stored.bif));
        char line[512];
        std::snprintf(line, sizeof line, kLogScanIndexUnreadable, path.c_str());
        if (c.squeezed) {
            EXPECT_EQ(0u, posted);
            EXPECT_TRUE(PathExists(other.bif)) << "deleted though the index was never read";
            EXPECT_TRUE(Logged(line));
        } else {
            EXPECT_EQ(1u, posted);
            EXPECT_FALSE(PathExists(other.dir));
            EXPECT_FALSE(Logged(line));
        }
    }
}

TEST_F(LocalScanTest, AContentWhoseLastBlockFailedItsCheckKeepsItsDirectory)
{
    const Content c = MakeContent(root.Path(), 3, 22);
    const std::string path = pgfDir.PageFile();
    test::MakePageFile(path, {{c.hash, 3, {1}}});
    test::StoredContent engine(c.hash, 3);
    engine.readerKind = 1;  // a download engine reads its block back
    engine.DeclareChecks(1, true);
    const uint32_t slot = test::ReadRawRecords(path).at(0).slotOffsets[1];
    // Skips the slot header and changes two bytes inside the data of block 1, so the slot itself
    // stays intact.
    test::WriteRaw(path, slot + kSlotHeaderSize + 100, {0xEE, 0xEE});  // the bytes go bad on disk
    std::vector<uint8_t> got(4096);
    uint32_t count = 0;
    // The failed read clears the block's bit in the record. The scan was built on this same
    // pageFiles object and runs after that change.
    ASSERT_FALSE(pageFiles.ReadRange(engine, 1, 0, uint32_t(got.size()), count, got.data()));
    for (const FileIndexRecord &r : test::ReadRawRecords(path))
        ASSERT_FALSE(r.blockSet.Test(1)) << "the check did not drop the block";

    RunScan();

    EXPECT_TRUE(PathExists(c.bif));
    const std::vector<Received> posted = Posted();
    ASSERT_EQ(1u, posted.size());
    ASSERT_EQ(1, posted[0].lParam);
    const LocalBitsetEntry e = Entries(posted[0]).at(0);
    EXPECT_EQ(0, std::memcmp(e.file_hash, c.hash.data(), 20));
    EXPECT_EQ(3u, e.block_count);
    // A record without any blocks still counts as known: it gives an entry with its block count of
    // 3 and an empty bitmap, and it protects the directory.
    EXPECT_EQ(0u, e.blocks_present);
    EXPECT_EQ(std::vector<uint8_t>(256, 0), std::vector<uint8_t>(e.bitmap, e.bitmap + 256));
}

TEST_F(LocalScanTest, DeletesNothingThatResolvesOutsideOrToTheRoot)
{
    Hash20 unrelated{};
    unrelated.fill(0x5C);
    // The page file holds a record, but for none of the contents below, so each of them is a
    // candidate for deletion by its hash.
    test::MakePageFile(pgfDir.PageFile(), {{unrelated, 2, {0}}});
    // ".. " is a real directory, but the system resolves "root\.. " to the root.
    const std::string dots = root.Path() + "\\.. ";
    ASSERT_TRUE(test::CreateRawDirectory(dots));
    const Content model = MakeContent(root.Path(), 2, 15);
    const std::string bytes = test::ReadFileBytes(model.bif);
    ASSERT_FALSE(bytes.empty());
    // Both copies are loadable block-info files with the hash of an unstored content. Only their
    // location can save them, which is what the test is about.
    test::WriteFileAt(dots + "\\bif.bif", bytes);
    test::WriteFileAt(root.Path() + "\\bif.bif", bytes);  // a block-info file in the root itself
    const Content orphan = MakeContent(root.Path(), 2, 16);

    RunScan();

    EXPECT_FALSE(PathExists(orphan.dir)) << "deletion did run";
    EXPECT_FALSE(PathExists(model.dir));
    EXPECT_TRUE(PathExists(dots + "\\bif.bif"));
    EXPECT_TRUE(PathExists(root.Path() + "\\bif.bif"));
    EXPECT_TRUE(PathExists(root.Path()));
}

TEST_F(LocalScanTest, ARootOutsideTheCodePageIsScannedAndItsEntriesNameAPathTheCodePageHolds)
{
    // Contents made under the ANSI root, then moved into a folder whose name
    // has Cyrillic and CJK letters (the code page of the test has neither).
    const Content stored = MakeContent(root.Path(), 4, 31);
    const Content orphan = MakeContent(root.Path(), 2, 32);
    const std::wstring wideRoot = test::Wide(root.Path()) + L"\\\u041a\u043e\u0440\u0435\u043d\u044c \u4e2d\u6587";
    ASSERT_TRUE(CreateDirectoryW(wideRoot.c_str(), nullptr));
    const std::wstring storedDir = wideRoot + L"\\" + test::Wide(stored.id);
    const std::wstring orphanDir = wideRoot + L"\\" + test::Wide(orphan.id);
    ASSERT_TRUE(MoveFileW(test::Wide(stored.dir).c_str(), storedDir.c_str()));
    ASSERT_TRUE(MoveFileW(test::Wide(orphan.dir).c_str(), orphanDir.c_str()));
    const std::string bifBytes = test::ReadFileBytes(storedDir + L"\\bif.bif");
    ASSERT_FALSE(bifBytes.empty());
    test::MakePageFile(pgfDir.PageFile(), {{stored.hash, 4, {1}}});
    scan.SetRootDirW(wideRoot.c_str());

    RunScan();

    const std::vector<Received> posted = Posted();
    ASSERT_EQ(1u, posted.size());
    ASSERT_EQ(1, posted[0].lParam);
    const LocalBitsetEntry e = Entries(posted[0]).at(0);
    EXPECT_EQ(0, std::memcmp(e.file_hash, stored.hash.data(), 20));
    EXPECT_EQ(4u, e.block_count);
    EXPECT_EQ(0x40, e.bitmap[0]);
    // The path is the block-info file's short form: the ANSI call opens it.
    EXPECT_EQ(std::string(e.bif_path).find('?'), std::string::npos) << e.bif_path;
    EXPECT_EQ(test::ReadFileBytes(e.bif_path), bifBytes) << e.bif_path;
    EXPECT_EQ(GetFileAttributesW(orphanDir.c_str()), INVALID_FILE_ATTRIBUTES) << "the orphan went";
    EXPECT_NE(GetFileAttributesW((storedDir + L"\\bif.bif").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LocalScanTest, WithoutRootOrRelayTheScanDoesNothing)
{
    const Content stored = MakeContent(root.Path(), 3, 17);
    const Content orphan = MakeContent(root.Path(), 3, 18);
    test::MakePageFile(pgfDir.PageFile(), {{stored.hash, 3, {0}}});
    const struct {
        const char *what;
        bool root;
        bool relay;
    } cases[] = {{"no root directory", false, true}, {"no relay thread id", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        scan.SetRootDir(c.root ? root.Path().c_str() : nullptr);
        scan.SetNoticeSink(c.relay ? &poster : nullptr);
        RunScan();
        EXPECT_TRUE(Posted().empty());
        EXPECT_TRUE(PathExists(orphan.bif));
        EXPECT_TRUE(Logged(kLogScanNotConfigured));
    }
}

TEST_F(LocalScanTest, TheResultBlockIsTheSinksOnceTakenAndStaysTheScansWhenRefused)
{
    const Content stored = MakeContent(root.Path(), 10, 21);
    test::MakePageFile(pgfDir.PageFile(), {{stored.hash, 10, {0, 9}}});
    char refusedLine[160];
    std::snprintf(refusedLine, sizeof refusedLine, kLogScanPostFailed,
                  static_cast<unsigned long>(ERROR_NOT_ENOUGH_QUOTA));
    ResultSink taking(true), refusing(false);
    struct StopFirst {  // no scan outlives the sinks, whatever fails
        CLocalFileBlockBit &scan;
        ~StopFirst() { scan.StopScan(); }
    } stopFirst{scan};

    scan.SetNoticeSink(&taking);
    RunScan();
    ASSERT_EQ(1, taking.calls);
    ASSERT_EQ(1u, taking.entryCount);
    // The scan has ended and left the block alone: it is in use and holds the entry.
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, taking.entries));
    EXPECT_EQ(0, std::memcmp(taking.entries[0].file_hash, stored.hash.data(), 20));
    EXPECT_FALSE(Logged(refusedLine));
    HeapFree(GetProcessHeap(), 0, taking.entries);

    scan.SetNoticeSink(&refusing);
    RunScan();
    ASSERT_EQ(1, refusing.calls);
    EXPECT_EQ(1u, refusing.entryCount);
    EXPECT_TRUE(Logged(refusedLine)) << "the scan says why, with the sink's error";
    EXPECT_FALSE(HeapValidate(GetProcessHeap(), 0, refusing.entries)) << "the scan frees what was refused";
    // Only the sink hears of a result: nothing reached the thread of the fixture's poster.
    EXPECT_TRUE(Posted().empty());
}

// Runs SetLogObject on a thread of its own, so that the test can watch the call block.
DWORD WINAPI ClearLogObject(void *scan)
{
    static_cast<CLocalFileBlockBit *>(scan)->SetLogObject(nullptr);
    return 0;
}

TEST_F(LocalScanTest, ClearingTheLogObjectWaitsForTheLineBeingWritten)
{
    scan.SetLogObject(&blocking);
    ASSERT_TRUE(scan.Start(nullptr));
    // From here on the scan is known to be inside LogV, which the timeout check below depends on.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(blocking.entered, 30000));

    HANDLE clearer = CreateThread(nullptr, 0, &ClearLogObject, &scan, 0, nullptr);
    ASSERT_NE(nullptr, clearer);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(clearer, 300)) << "returned while the sink was in use";
    SetEvent(blocking.release);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(clearer, 30000));
    CloseHandle(clearer);
    blocking.gone = true;  // as Uninitial deletes the manager now

    ASSERT_TRUE(scan.Stop(nullptr, 60000));
    EXPECT_FALSE(blocking.Lines().empty());
}

TEST_F(LocalScanTest, EachReceiverOfTheRelayGetsItsOwnCopyFromOneScan)
{
    const Content stored = MakeContent(root.Path(), 10, 19);
    test::MakePageFile(pgfDir.PageFile(), {{stored.hash, 10, {0, 9}}});

    CThreadForInterModule relay;
    struct StopRelay {
        CThreadForInterModule &r;
        ~StopRelay()
        {
            PostThreadMessageA(r.GetThreadId(), WM_QUIT, 0, 0);
            r.RequestStop();
            r.Stop(nullptr, 10000);
        }
    } stopRelay{relay};
    relay.SetLocalScan(&scan);
    ASSERT_TRUE(relay.StartRelay("FileHookApi"));
    poster.SetRoute(relay.GetThreadId(), nullptr);
    scan.SetLogObject(&blocking);  // holds the scan at its first line

    test::HoldingReceiver a, b;
    ASSERT_TRUE(relay.RegisterReceiver(WM_LOCALBITSETCHECKCOMPLETE, a.Id()));  // starts the scan
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(blocking.entered, 30000));
    ASSERT_TRUE(relay.RegisterReceiver(WM_LOCALBITSETCHECKCOMPLETE, b.Id()));  // one is running: no second
    SetEvent(blocking.release);
    ASSERT_TRUE(scan.Stop(nullptr, 60000));

    const std::vector<test::HoldingReceiver::Block> ga = a.WaitFor(1, 30000), gb = b.WaitFor(1, 30000);
    ASSERT_EQ(1u, ga.size());
    ASSERT_EQ(1u, gb.size());
    // Both blocks are alive at once: two allocations, each the receiver's own.
    EXPECT_NE(ga[0].address, gb[0].address);
    EXPECT_EQ(sizeof(LocalBitsetEntry), ga[0].heapSize);
    EXPECT_EQ(sizeof(LocalBitsetEntry), gb[0].heapSize);
    EXPECT_EQ(ga[0].bytes, gb[0].bytes);
    ASSERT_EQ(1, ga[0].count);
    EXPECT_EQ(1, gb[0].count);
    LocalBitsetEntry e;
    ASSERT_EQ(sizeof e, ga[0].bytes.size());
    std::memcpy(&e, ga[0].bytes.data(), sizeof e);
    EXPECT_EQ(0, std::memcmp(e.file_hash, stored.hash.data(), 20));
    EXPECT_EQ(0x80, e.bitmap[0]);
    EXPECT_EQ(0x40, e.bitmap[1]);
    int checks = 0;
    for (const std::string &line : blocking.Lines())
        checks += line == kLogScanBeforeCheck;
    EXPECT_EQ(1, checks) << "one scan ran";
    scan.SetLogObject(nullptr);
}

}  // namespace
}  // namespace quillon

// quillon-pgf run on page files made by the library itself, sound and damaged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "blockinfo/bif_writer.h"
#include "blockinfo/file_piece_info.h"
#include "storage/page_file.h"
#include "storage/page_file_set.h"
#include "storage/piece_info_content.h"
#include "process_capture.h"
#include "storage_test_support.h"
#include "temp_dir.h"

namespace quillon {
namespace {

using test::TempDir;

// Runs quillon-pgf.exe (beside this program); its exit code, and its standard
// output and error in out.
int RunPgf(const std::string &args, std::string &out)
{
    // The arguments go on the command line as they are, so callers put quotes around their own
    // paths. A run that did not start or finish gives -1, which matches none of the exit codes 0,
    // 1 and 2 the tests expect.
    const runtest::Captured run = runtest::RunCapture("\"" + test::ProgramDir() + "\\quillon-pgf.exe\" " + args, 60000);
    out = run.output;
    return run.started && run.finished ? int(run.exitCode) : -1;
}

// A content: generated media bytes and their block-info file.
struct Content {
    // Builds the media, writes its block-info file and loads that back into info, which the other
    // methods read. Failures are reported with EXPECT because the ASSERT macros return a
    // value-less result and cannot be used in a constructor.
    Content(uint32_t size, uint32_t seed, bool crc) : media(size)
    {
        // A xorshift generator: the seed must not be zero, since zero would stay zero and fill the
        // media with equal bytes. Different seeds give the two contents different bytes and so
        // different ids.
        uint32_t x = seed;
        for (uint8_t &b : media) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = uint8_t(x);
        }
        BifWriteOptions o;
        o.crcCheck = crc;
        o.headerText = crc ? "crc content" : "hash content";
        EXPECT_TRUE(BuildBifFile(media.data(), size, o, bif, id));
        EXPECT_TRUE(info.LoadBifBytes(bif.data(), uint32_t(bif.size()), nullptr));
    }

    // The request the write path builds for block b: the block hash in the slot
    // header when blocks are checked by hash, zeros when by CRC.
    BlockStoreRequest Request(uint32_t b) const
    {
        Hash20 checkHash{};
        CSha1Hash h;
        if (!info.HasCrcTag() && info.GetBlockHash(b, h))
            checkHash = ToHash20(h);
        // The fixed store time 1700000000 is what the tool later prints as 2023-11-14 22:13:20
        // UTC. The length comes from info because the last block is shorter than kBlockDataSize.
        return MakeBlockStoreRequest(
            MakeSlotHeader(1700000000u, checkHash, ToHash20(info.WholeFileHash()), b, info.MediaFileSize()),
            media.data() + size_t(b) * kBlockDataSize, info.BlockLength(b));
    }
    // Takes either a single page file or a page file set; the matching Save overload below hides
    // the difference between their calls.
    template <class Where> void Store(Where &store, uint32_t b)
    {
        const BlockStoreRequest r = Request(b);
        CPieceInfoContent content(info, 1);
        EXPECT_TRUE(Save(store, content, b, r).Written()) << id << " block " << b;
    }
    static StoreResult Save(CPageFileSave &p, const CPieceInfoContent &c, uint32_t b, const BlockStoreRequest &r)
    {
        return p.StoreBlock(c, b, &r, sizeof r);
    }
    static StoreResult Save(CPageFileSet &set, const CPieceInfoContent &c, uint32_t b, const BlockStoreRequest &r)
    {
        // The set takes the check hash and the store time as separate arguments, so they are
        // decoded back out of the request's header. That way a block gets the same values
        // whichever of the two stores it.
        SlotHeader slot;
        EXPECT_TRUE(DecodeSlotHeader(r.slotHeader, kSlotHeaderSize, slot));
        return set.SaveBlock(c, b, r.data, r.dataLength, slot.blockCheckHash, slot.storeTime).store;
    }

    std::vector<uint8_t> media, bif;
    std::string id;
    CFilePieceInfo info;
};

class PgfToolTest : public ::testing::Test {
protected:
    // The hashed content has three blocks, the last of 70000 bytes, and the CRC content two, the
    // last of 12345. The four stores fill slots 0 to 3 in this order: hashed 0, hashed 2, crced 0,
    // crced 1. Hashed block 1 is left out on purpose, so the tool has a gap to show. The expected
    // texts name these slots, so a change of order breaks them.
    PgfToolTest()
        : pgfPath(dir.Path()), hashed(2 * kBlockDataSize + 70000, 7, false), crced(kBlockDataSize + 12345, 11, true)
    {
        {
            // A 20 MiB page file with 7 slots. A file never stored into is made
            // anew at its drive's size when it is loaded, so its first block is
            // stored here; the set stores the rest.
            CPageFileSave create(Pristine());
            create.SetFreeBytes(30ull << 20);
            EXPECT_TRUE(create.Open(true).Opened());
            hashed.Store(create, 0);
        }
        // The inner scope above has ended by now, so the first page file object is gone before the
        // set works on the same file.
        CPageFileSet set;
        hashed.Store(set, 2);
        crced.Store(set, 0);
        crced.Store(set, 1);
    }

    // The page file all cases are copied from. Tests damage their copies and leave this one alone,
    // so offsets read from it hold for each fresh copy.
    std::string Pristine() const { return dir / "lmrds.pgf"; }

    // A copy of the page file and a root with both block-info files, for one case.
    void MakeCase(const std::string &name, std::string &pageFile, std::string &root)
    {
        // Both output paths are set before anything can fail. A failed ASSERT leaves only this
        // helper, not the test that called it.
        pageFile = dir / (name + ".pgf");
        root = dir / ("root_" + name);
        ASSERT_TRUE(CopyFileA(Pristine().c_str(), pageFile.c_str(), FALSE));
        CreateDirectoryA(root.c_str(), nullptr);
        ASSERT_TRUE(StoreBifFile(root, hashed.id, hashed.bif));
        ASSERT_TRUE(StoreBifFile(root, crced.id, crced.bif));
    }

    // File offset of the slot that holds block b of content c.
    uint32_t SlotOf(const Content &c, uint32_t b)
    {
        // Reads the index records straight from the file and matches them by whole-file hash. The
        // 0 returned when none matches comes with a recorded failure, as slot 0 could otherwise be
        // damaged by mistake.
        for (const FileIndexRecord &r : test::ReadRawRecords(Pristine()))
            if (r.fileHash == ToHash20(c.info.WholeFileHash()))
                return r.slotOffsets[b];
        ADD_FAILURE() << "no record of " << c.id;
        return 0;
    }

    // The order matters: members are built top to bottom, and pgfPath needs the path of dir. On
    // the way out dir is destroyed last.
    TempDir dir;
    test::ScopedPgfPath pgfPath;
    Content hashed, crced;
};

// XOR with a nonzero value changes the byte whatever it held. The size check stops the write if
// the one byte could not be read.
void FlipByte(const std::string &path, uint32_t offset)
{
    std::vector<uint8_t> byte = test::ReadRaw(path, offset, 1);
    ASSERT_EQ(1u, byte.size());
    byte[0] ^= 0x5A;
    test::WriteRaw(path, offset, byte);
}

TEST_F(PgfToolTest, ReportsSoundFilesAndEachKindOfDamage)
{
    const std::string A = hashed.id, B = crced.id;
    struct Case {
        const char *name;
        std::function<void(const std::string &pageFile, const std::string &root)> damage;
        int exitCode;
        std::vector<std::string> expected;
    };
    // The lambdas below capture these offsets by reference. Byte 40000 of hashed block 2 is chosen
    // to be hashed: a 70000-byte block is sampled 8192 bytes at every 32768, and 32768 to 40959
    // contains it. Byte 12000 of crced block 1 lies inside its 12345 bytes.
    const uint32_t a0 = SlotOf(hashed, 0), a2 = SlotOf(hashed, 2), b1 = SlotOf(crced, 1);
    // In the expected block maps # is a stored block, . one not stored, X one with bad bytes, ?
    // one that could not be checked and S a stale index entry. The map of hashed is thus #.# when
    // nothing is damaged.
    const Case cases[] = {
        {"sound",
         [](const std::string &, const std::string &) {},
         0,
         {"sound\r\n", "slots          7 of 2098768", "write counter  4 (next slot 4", "records        2",
          "  " + A + "  2 of 3 blocks stored", "block-info header: hash content", "    0  #.#\r\n",
          "  " + B + "  2 of 2 blocks stored", "    0  ##\r\n", "verified: 4 sound, 0 bad, 0 not checked",
          A + " block 2, stored 2023-11-14 22:13:20 UTC, checked by hash", B + " block 1, stored", "checked by CRC",
          "(never written)"}},
        // Bytes of a hash-checked block and of the short last block of a CRC-checked one.
        {"hash_block",
         [&](const std::string &p, const std::string &) { FlipByte(p, a2 + kSlotHeaderSize + 40000); },
         1,
         {"bad block: " + A + " block 2 in slot 1: its sampled hash differs", "    0  #.X\r\n", "1 problem(s)",
          "verified: 3 sound, 1 bad"}},
        {"crc_block",
         [&](const std::string &p, const std::string &) { FlipByte(p, b1 + kSlotHeaderSize + 12000); },
         1,
         {"bad block: " + B + " block 1 in slot 3: its CRC-32 differs", "    0  #X\r\n"}},
        {"no_bif",
         [&](const std::string &, const std::string &r) { DeleteFileA((r + "\\" + B + "\\bif.bif").c_str()); },
         1,
         {"record " + B + " has no block-info file", "    0  ??\r\n", "    0  #.#\r\n",
          "verified: 2 sound, 0 bad, 2 not checked"}},
        // The slot of block 0 now says it holds block 1: the index entry is stale.
        {"stale_entry",
         [&](const std::string &p, const std::string &) {
             // Overwrites the block number in the slot header, four little-endian bytes at offset
             // 60, from 0 to 1. The block's data is untouched, so what the tool reports is the
             // disagreement between index and slot.
             test::WriteRaw(p, a0 + 60, {1, 0, 0, 0});
         },
         1,
         {"stale slot entry: " + A + " block 0 is indexed at slot 0, which holds block 1 of " + A, "    0  S.#\r\n",
          "(not in the index)"}},
    };
    // Each case works on its own copy, so damage never adds up from one case to the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string pageFile, root, out;
        MakeCase(c.name, pageFile, root);
        c.damage(pageFile, root);
        EXPECT_EQ(c.exitCode, RunPgf("--verify \"" + root + "\" \"" + pageFile + "\"", out)) << out;
        for (const std::string &text : c.expected)
            EXPECT_NE(std::string::npos, out.find(text)) << "missing: " << text << "\n" << out;
    }

    // Without --verify only the structure is looked at: damaged bytes go unseen,
    // a stale entry does not.
    std::string pageFile, root, out;
    MakeCase("structure", pageFile, root);
    // The same damage as in hash_block, which gave exit code 1 with --verify.
    FlipByte(pageFile, a2 + kSlotHeaderSize + 40000);
    EXPECT_EQ(0, RunPgf("\"" + pageFile + "\"", out)) << out;
    test::WriteRaw(pageFile, a0 + 60, {1, 0, 0, 0});
    // Even with --no-slots, which drops the slot ring listing, indexed entries are still compared
    // with their slot headers.
    EXPECT_EQ(1, RunPgf("--no-slots \"" + pageFile + "\"", out)) << out;
    EXPECT_NE(std::string::npos, out.find("stale slot entry")) << out;
    EXPECT_EQ(std::string::npos, out.find("slot ring")) << out;
}

TEST_F(PgfToolTest, ReadsAPageFileThatTheLibraryHoldsOpen)
{
    std::string pageFile, root, out;
    MakeCase("in_use", pageFile, root);
    // The object stays open through both tool runs, so the tool has to cope with a file another
    // process holds.
    CPageFileSave held(pageFile);
    ASSERT_TRUE(held.Open(false).Opened());
    held.Load();
    ASSERT_EQ(2u, held.Records().size());
    EXPECT_EQ(0, RunPgf("--verify \"" + root + "\" \"" + pageFile + "\"", out)) << out;
    EXPECT_NE(std::string::npos, out.find("verified: 4 sound, 0 bad")) << out;
    // The holder still stores into it afterwards.
    hashed.Store(held, 1);
    EXPECT_EQ(0, RunPgf("\"" + pageFile + "\"", out)) << out;
    EXPECT_NE(std::string::npos, out.find("3 of 3 blocks stored")) << out;
}

TEST_F(PgfToolTest, UnreadableFilesGiveExitTwo)
{
    struct Case {
        const char *name;
        std::function<void(const std::string &pageFile)> damage;
        const char *expected;
    };
    // Each expected text names the check that must refuse the file. Cutting 100 bytes off the end
    // of the 20971520-byte file hits the index, which sits at the very end.
    const Case cases[] = {
        {"flipped_header_byte", [](const std::string &p) { FlipByte(p, 400); }, "CRC"},
        {"bad_magic", [](const std::string &p) { FlipByte(p, 1); }, "magic"},
        {"size_beyond_file",
         [](const std::string &p) {
             // The header is changed as a struct and written back by the helper, because this case
             // is about the field check and not the CRC check that the flipped byte runs into.
             PageFileHeader h = test::ReadRawHeader(p);
             h.fileSize = 0xFFFFFF00u;
             test::WriteRawHeader(p, h);
         },
         "fields disagree"},
        {"records_beyond_limit",
         [](const std::string &p) {
             PageFileHeader h = test::ReadRawHeader(p);
             h.recordCount = 500;
             test::WriteRawHeader(p, h);
         },
         "fields disagree"},
        {"truncated_index", [](const std::string &p) { test::SetRawSize(p, 20971520 - 100); }, "index area is missing"},
        {"truncated_header", [](const std::string &p) { test::SetRawSize(p, 1000); }, "too short"},
        {"missing", [](const std::string &p) { DeleteFileA(p.c_str()); }, "cannot open"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string pageFile, root, out;
        MakeCase(c.name, pageFile, root);
        c.damage(pageFile);
        EXPECT_EQ(2, RunPgf("--verify \"" + root + "\" \"" + pageFile + "\"", out)) << out;
        EXPECT_NE(std::string::npos, out.find(c.expected)) << out;
    }
    std::string out;
    // Bad arguments share exit code 2 with unreadable files: an unknown option, and a --verify
    // root that does not exist although the page file itself is sound.
    EXPECT_EQ(2, RunPgf("--bogus x", out));
    EXPECT_EQ(2, RunPgf("--verify \"" + (dir / "no_such_dir") + "\" \"" + Pristine() + "\"", out));
}

TEST_F(PgfToolTest, NeverStoredFileIsShownAsFresh)
{
    const std::string path = dir / "fresh.pgf";
    {
        // Created but never stored into, and closed at the end of this scope before the tool runs.
        // An empty index counts as no problem, hence exit code 0.
        CPageFileSave create(path);
        create.SetFreeBytes(30ull << 20);
        ASSERT_TRUE(create.Open(true).Opened());
    }
    std::string out;
    EXPECT_EQ(0, RunPgf("\"" + path + "\"", out)) << out;
    EXPECT_NE(std::string::npos, out.find("no block was ever stored")) << out;
    EXPECT_NE(std::string::npos, out.find("(none)")) << out;
}

}  // namespace
}  // namespace quillon

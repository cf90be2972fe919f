// The local scan deletes nothing while a page file it could not load may hold
// the contents' blocks: one on a drive root that the setting does not name,
// and one that only the named mapping of another holder leads to.
#include <gtest/gtest.h>

#include "host/notice_poster.h"
#include "host_support.h"
#include "scan/local_scan.h"
#include "scan/scan_texts.h"
#include "scan_fixture.h"
#include "storage/page_file.h"
#include "storage/page_file_set.h"
#include "storage/write_protect_event.h"

namespace quillon {
namespace {

using test::Content;
using test::MakeContent;
using test::PathExists;

class UnloadablePageFile : public ::testing::Test {
protected:
    UnloadablePageFile()
        : name(::testing::UnitTest::GetInstance()->current_test_info()->name()), root("root_" + name), pgfDir(name),
          pgf(pgfDir.Path()), scan(pageFiles)
    {
        scan.SetRootDir(root.Path().c_str());
        poster.SetRoute(receiver.Id(), nullptr);
        scan.SetNoticeSink(&poster);
        scan.SetLogObject(&sink);
    }
    ~UnloadablePageFile() override
    {
        scan.StopScan();
        pageFiles.Unload();
    }

    // Runs one scan: it must delete neither content, and say why.
    void ScanKeepsBoth(const Content &stored, const Content &other)
    {
        ASSERT_TRUE(scan.Start(nullptr));
        ASSERT_TRUE(scan.Stop(nullptr, 60000)) << "the scan did not end";
        EXPECT_FALSE(scan.PageFilesLoaded());
        EXPECT_TRUE(PathExists(stored.bif));
        EXPECT_TRUE(PathExists(other.bif)) << "deleted while its blocks may be in the page file";
        bool logged = false;
        for (const std::string &line : sink.Lines())
            logged = logged || line == kLogScanPageFileUnusable;
        EXPECT_TRUE(logged);
    }

    std::string name;
    test::TreeDir root;
    test::ScratchDir pgfDir;
    test::ScopedPgfPath pgf;
    testhost::Receiver receiver;
    test::RecordingSink sink;
    CNoticePoster poster;
    CPageFileSet pageFiles;
    CLocalFileBlockBit scan;
};

// The page file at the root of the prefix's drive C:, held open by another
// program with no sharing, while the setting names no directory.
TEST_F(UnloadablePageFile, OneOnADriveRootProtectsEveryContent)
{
    const std::string path = "C:\\lmrds.pgf";
    ASSERT_FALSE(PathExists(path)) << "drive C: holds a page file already";
    // Every other test of the prefix finds this file: it goes, whatever happens.
    struct Removed {
        const std::string &path;
        HANDLE held = INVALID_HANDLE_VALUE;
        ~Removed()
        {
            if (held != INVALID_HANDLE_VALUE)
                CloseHandle(held);
            DeleteFileA(path.c_str());
        }
    } file{path};
    const Content stored = MakeContent(root.Path(), 3, 61);
    const Content other = MakeContent(root.Path(), 3, 62);
    test::MakePageFile(path, {{stored.hash, 3, {1}}});
    pgf.Set(nullptr);  // making the file recorded its drive
    file.held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file.held);

    ScanKeepsBoth(stored, other);
}

// Another holder maps a page file in a directory that the setting no longer
// names, and keeps the write-protect event for longer than a load waits for
// it: this process cannot load the page file, but the mapping says there is one.
TEST_F(UnloadablePageFile, OneKnownOnlyByItsMappingProtectsEveryContent)
{
    const Content stored = MakeContent(root.Path(), 3, 63);
    const Content other = MakeContent(root.Path(), 3, 64);
    test::MakePageFile(pgfDir.PageFile(), {{stored.hash, 3, {1}}});
    CPageFileSave holder(pgfDir.PageFile());
    ASSERT_TRUE(holder.Open(false).Opened());
    test::ScratchDir elsewhere(name + "_elsewhere");
    pgf.Set(elsewhere.Path().c_str());

    SetStoreWaitLimitForTests(300);
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, kWriteEventName);  // as the library makes it
    ASSERT_NE(nullptr, event);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 10000));  // held by "another process"
    ScanKeepsBoth(stored, other);
    SetEvent(event);
    CloseHandle(event);
    SetStoreWaitLimitForTests(0);
}

}  // namespace
}  // namespace quillon

// The local scan in a real host process: quillon.dll loaded with LoadLibrary,
// started with InitialRootDir, and a scan started by registering for 0x40C.
// Fixtures are made with the library's block-info writer and page file code.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "host_support.h"
#include "scan_fixture.h"

namespace quillon {
namespace {

TEST(HostLocalScan, RegisteringReceiversGivesEachItsOwnCopyOfTheResult)
{
    test::TreeDir root("host_root");
    test::ScratchDir pgfDir("host_scan");
    test::ScopedPgfPath pgf(pgfDir.Path());
    const test::Content stored = test::MakeContent(root.Path(), 10, 31);
    const test::Content orphan = test::MakeContent(root.Path(), 2, 32);
    test::MakePageFile(pgfDir.PageFile(), {{stored.hash, 10, {0, 9}}});

    testhost::Library lib;
    ASSERT_TRUE(lib.Load());
    lib.InitialRootDir(root.Path().c_str());
    test::HoldingReceiver a, b;
    ASSERT_TRUE(lib.RegMessageRecv(WM_LOCALBITSETCHECKCOMPLETE, a.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(WM_LOCALBITSETCHECKCOMPLETE, b.Id()));
    // b gets the result of the scan that a's registration started, or of the
    // one its own registration started when that had ended already.
    const std::vector<test::HoldingReceiver::Block> ga = a.WaitFor(1, 60000), gb = b.WaitFor(1, 60000);
    lib.Uninitial();
    FreeLibrary(lib.module);  // lets go of the page file
    ASSERT_FALSE(ga.empty());
    ASSERT_FALSE(gb.empty());

    for (const test::HoldingReceiver::Block *m : {&ga.back(), &gb.back()}) {
        ASSERT_EQ(1, m->count);
        ASSERT_EQ(sizeof(LocalBitsetEntry), m->heapSize);
        LocalBitsetEntry e;
        std::memcpy(&e, m->bytes.data(), sizeof e);
        EXPECT_EQ(0, std::memcmp(e.file_hash, stored.hash.data(), 20));
        EXPECT_EQ(0x80, e.bitmap[0]);
        EXPECT_EQ(0x40, e.bitmap[1]);
        EXPECT_EQ(2u, e.bitmap_bytes);
        EXPECT_EQ(10u, e.block_count);
        EXPECT_EQ(2u, e.blocks_present);
    }
    // The receivers keep their blocks: equal addresses would be one block twice.
    for (const auto &m : ga)
        EXPECT_NE(m.address, gb.back().address) << "each receiver owns its copy";
    EXPECT_TRUE(test::PathExists(stored.bif));
    EXPECT_FALSE(test::PathExists(orphan.dir));
}

}  // namespace
}  // namespace quillon

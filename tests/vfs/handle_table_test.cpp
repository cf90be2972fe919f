// The handle table's lists: each is whole, or the call fails and hands out
// nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "address_space_squeeze.h"
#include "vfs/handle_table.h"

using namespace quillon;

namespace {

HANDLE HandleAt(size_t i)
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x10000 + 4 * i));
}

// While it lives, no heap buffer larger than a hole can be had. (Squeezing a
// 32-bit process's address space would not do here: the heap that holds the
// table's many records keeps room to spare in what it has reserved already.)
class LargeAllocationsRefused : public test::RefusedMalloc {
public:
    static constexpr size_t kHole = test::AddressSpaceSqueeze::kHole;
    LargeAllocationsRefused() : RefusedMalloc(kHole) { }
};

// Enough records that a list of them needs a buffer larger than a hole (a
// record pointer takes at least 8 bytes).
const size_t kManyRecords = LargeAllocationsRefused::kHole / 8 + 1024;

}  // namespace

TEST(HandleTable, AListThatFindsNoMemoryFailsAsAWholeAndLaterSucceeds)
{
    CHandleTable table;
    HANDLE port = reinterpret_cast<HANDLE>(0x4444);
    auto onPort = std::make_shared<CFileInfo>();
    onPort->m_port = port;
    for (size_t i = 0; i < kManyRecords; ++i)
        ASSERT_TRUE(table.Insert(HandleAt(i), onPort).Ok());

    std::vector<std::shared_ptr<CFileInfo>> owners(1, onPort);
    std::vector<std::pair<HANDLE, HandleIdentity>> handles(1);
    {
        LargeAllocationsRefused refused;
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kManyRecords * sizeof(onPort)]);
        ASSERT_EQ(buffer.get(), nullptr) << "room was left for a list";
        EXPECT_FALSE(table.RecordsOnPort(port, owners));
        EXPECT_FALSE(table.Handles(handles));
    }
    EXPECT_TRUE(owners.empty()) << "no partial list";
    EXPECT_TRUE(handles.empty()) << "no partial list";

    ASSERT_TRUE(table.RecordsOnPort(port, owners));
    EXPECT_EQ(owners.size(), kManyRecords);
    ASSERT_TRUE(table.Handles(handles));
    ASSERT_EQ(handles.size(), kManyRecords);
    EXPECT_EQ(handles.front().first, HandleAt(0));
    EXPECT_EQ(handles.back().first, HandleAt(kManyRecords - 1));

    EXPECT_EQ(table.TakeAll().size(), kManyRecords);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_FALSE(table.Find(HandleAt(0)));
}

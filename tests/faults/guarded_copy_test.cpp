// A copy into a view whose page the system cannot provide ends with false, and
// the process goes on. A read-only view stands for such a page here; the small
// drive of the full-drive tests gives the real case.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "storage/guarded_copy.h"

namespace quillon {
namespace {

TEST(GuardedCopy, AFaultingViewEndsTheCopyNotTheProcess)
{
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1 << 20, nullptr);
    ASSERT_NE(nullptr, section);
    auto *writable = static_cast<uint8_t *>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 1 << 20));
    auto *readOnly = static_cast<uint8_t *>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 1 << 20));
    ASSERT_NE(nullptr, writable);
    ASSERT_NE(nullptr, readOnly);
    std::vector<uint8_t> bytes(300000, 0xA7);
    for (int round = 0; round < 3; ++round) {  // and again: nothing is left behind
        EXPECT_TRUE(GuardedCopy(writable + 5000, bytes.data(), bytes.size(), writable, 1 << 20));
        EXPECT_EQ(0, std::memcmp(readOnly + 5000, bytes.data(), bytes.size()));
        EXPECT_FALSE(GuardedCopy(readOnly + 7, bytes.data(), bytes.size(), readOnly, 1 << 20));
        std::vector<uint8_t> back(bytes.size());
        EXPECT_TRUE(GuardedCopy(back.data(), readOnly + 5000, back.size(), readOnly, 1 << 20));
        EXPECT_EQ(bytes, back);
    }
    // A fault outside the view given is not the copy's to catch: here it
    // does not happen, and a null view is refused.
    EXPECT_FALSE(GuardedCopy(writable, bytes.data(), 10, nullptr, 0));
    UnmapViewOfFile(readOnly);
    UnmapViewOfFile(writable);
    CloseHandle(section);
}

}  // namespace
}  // namespace quillon

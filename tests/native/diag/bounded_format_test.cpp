/*
 * Checks that formatted text is cut to the buffer's capacity, terminated, and that the returned
 * length is that of the stored text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/bounded_format.h"

using quillon::FormatBounded;

TEST(BoundedFormat, CutsAtCapacityAndAlwaysTerminates)
{
    struct Case {
        size_t capacity;
        const char *expect;
        size_t length;
    };
    // Capacity 6 keeps five characters, "abc12", plus the terminator.
    const Case cases[] = {
        {1, "", 0}, {2, "a", 1}, {6, "abc12", 5}, {7, "abc123", 6}, {64, "abc123", 6},
    };
    for (const Case &c : cases) {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        size_t n = FormatBounded(buf, c.capacity, "%s%d", "abc", 123);
        EXPECT_EQ(n, c.length) << c.capacity;
        EXPECT_STREQ(buf, c.expect) << c.capacity;
        // At capacity 64 the array has no byte behind the buffer to inspect.
        if (c.capacity < sizeof buf)
            EXPECT_EQ(buf[c.capacity], 'x') << "wrote past the buffer at capacity " << c.capacity;
    }
}

TEST(BoundedFormat, LongTextIsCutNotOverrun)
{
    std::string big(10000, 'q');
    char buf[5000];
    // The result is the line break plus 4997 of the 10000 letters.
    size_t n = FormatBounded(buf, sizeof buf, "\r\n%s", big.c_str());
    EXPECT_EQ(n, sizeof buf - 1);
    EXPECT_EQ(std::strlen(buf), sizeof buf - 1);
}

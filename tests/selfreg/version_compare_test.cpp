#include <gtest/gtest.h>

#include "host/version_compare.h"

using quillon::CompareVersions;

TEST(CompareVersions, StrictlyNewerByNumericPartsInOrder)
{
    struct Case {
        const char *a;
        const char *b;
        bool newer;
    } cases[] = {
        {"2.1.0.12", "2.1.0.5", true},  // numbers, not text: 12 > 5
        {"2.1.0.5", "2.1.0.12", false},
        {"2.1.2.99", "2.1.3.0", false},  // an earlier part decides
        {"2.1.3.0", "2.1.2.99", true},
        {"3.0.0.0", "2.9.9.9", true},
        {"2.1.0.12", "2.1.0.12", false},  // equal is not newer
        {"2.1", "2.1.0.0", false},        // missing parts are 0
        {"2.1.0.1", "2.1", true},
        {"", "0.0.0.0", false},
        {"0.0.0.1", "", true},
        {"2.x.1.0", "2.0.1.0", false},   // no digits reads as 0
        {"2.1x.0.0", "2.1.0.0", false},  // leading digits only
        {"2.10abc.0.0", "2.9.0.0", true},
        {"1.2.3.4.9", "1.2.3.4", false},               // only four parts count
        {"1..3", "1.0.3.0", false},                    // an empty part is 0
        {"1.0.0.0", nullptr, true},                    // null reads as ""
        {"99999999999999999999", "4294967296", true},  // no 32-bit wrap; overflow clamps
    };
    for (const Case &c : cases)
        EXPECT_EQ(CompareVersions(c.a, c.b), c.newer) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
}

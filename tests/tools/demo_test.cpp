// quillon-demo end to end on a small generated file, as fast as it goes: the
// player's placeholder has the media's size as the file system reports it, and
// the player still reads the media's bytes from the library, never the
// placeholder's zeros.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "process_capture.h"

namespace {

TEST(QuillonDemo, PlaysTheSourceOverAPlaceholderOfTheMediaSize)
{
    const unsigned kSize = 5u * 1048576u + 4321u;  // a short last block
    const runtest::Captured run = runtest::RunCapture("quillon-demo.exe --size " + std::to_string(kSize) +
                                                          " --rate 0 --play-rate 0 --latency 0 --ramp 0 --lines",
                                                      240000);
    ASSERT_TRUE(run.finished) << run.output;
    std::printf("%s", run.output.c_str());
    EXPECT_EQ(runtest::LineAfter(run.output, "placeholder      "), std::to_string(kSize) + " bytes");
    EXPECT_EQ(runtest::LineAfter(run.output, "result: "), "the played bytes equal the source");
    EXPECT_EQ(run.exitCode, 0u);
}

}  // namespace

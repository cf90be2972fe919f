// Which extensions are media extensions: the first players' list by its own
// substring rule, today's containers and configured ones matched whole.
#include <gtest/gtest.h>

#include "vfs/media_extensions.h"

using quillon::CMediaExtensions;

TEST(MediaExtensions, TheFirstListKeepsItsRuleAndContainersMatchWhole)
{
    const CMediaExtensions rule;
    struct Case {
        const char *ext;
        bool media;
    };
    const Case cases[] =
        {
            {"wmv", true},  {"rmvb", true}, {"mid", true},  // the first players' list
            {"mv", true},   {"a", true},    {"mp", true},   // inside it, so they count as before
            {"mp4", true},  {"m4v", true},  {"mov", true},  {"mkv", true},  {"webm", true},
            {"ts", true},   {"m2ts", true}, {"m4a", true},  {"flac", true}, {"mp4x", false},
            {"mk", false},  {"web", false}, {"m2t", false},  // containers only whole
            {"txt", false}, {"bif", false}, {"", false},    {"ogg", false},
        };
    for (const Case &c : cases)
        EXPECT_EQ(rule.IsMedia(c.ext), c.media) << c.ext;
}

TEST(MediaExtensions, ConfiguredExtensionsAreAddedWholeInAnyCaseAndSpelling)
{
    const CMediaExtensions rule(" .OGG, opus;Y4M  ,,");
    EXPECT_TRUE(rule.IsMedia("ogg"));
    EXPECT_TRUE(rule.IsMedia("opus"));
    EXPECT_TRUE(rule.IsMedia("y4m"));
    EXPECT_FALSE(rule.IsMedia("og"));
    EXPECT_FALSE(rule.IsMedia("opu"));
    EXPECT_TRUE(rule.IsMedia("mkv")) << "the containers stay";
}

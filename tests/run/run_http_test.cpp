// quillon-run --url end to end: nginx on 127.0.0.1 serves a media file and its
// block-info file; crtplayer, a player that knows nothing of the library,
// reads the virtual file while the agent's HTTP engine fetches it by Range
// requests. Each test starts and stops a server of its own on a free port.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blockinfo/bif_writer.h"
#include "content_fixture.h"
#include "host_support.h"
#include "media_digest.h"
#include "nginx_server.h"
#include "process_capture.h"

namespace {

const DWORD kServerMs = 30000;
const DWORD kLimitMs = 240000;

// The number after word in text, or -1.
long long NumberAfter(const std::string &text, const std::string &word)
{
    const size_t at = text.find(word);
    return at == std::string::npos ? -1 : std::strtoll(text.c_str() + at + word.size(), nullptr, 10);
}

// The summary's "quillon-run: HTTP N requests, N bytes received, N retries, N refetches".
struct Http {
    long long requests = -1, bytes = -1, retries = -1, refetches = -1;
};
Http HttpLine(const std::string &output)
{
    const std::string line = "=" + runtest::LineAfter(output, "quillon-run: HTTP ");
    return Http{NumberAfter(line, "="), NumberAfter(line, "requests, "), NumberAfter(line, "received, "),
                NumberAfter(line, "retries, ")};
}

class QuillonRunHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testhost::MakeTempDir("runhttp");
        ASSERT_TRUE(CreateDirectoryA((dir_ + "\\server").c_str(), nullptr));
    }
    void TearDown() override
    {
        std::string error;
        EXPECT_TRUE(server_.Stop(kServerMs, &error)) << error;
        testhost::RemoveTree(dir_);
    }

    // nginx serving `served` as media.wmv and the block-info file of `source`
    // (blocks checked by CRC-32, which no changed byte escapes) beside it.
    void Serve(const std::vector<uint8_t> &source, const std::vector<uint8_t> &served, const std::string &limitRate)
    {
        std::string error;
        ASSERT_TRUE(server_.Configure(dir_ + "\\server", {limitRate, false}, &error)) << error;
        quillon::BifWriteOptions options;
        options.crcCheck = true;
        std::string id;
        const std::string bifRoot = dir_ + "\\bifroot";
        ASSERT_TRUE(CreateDirectoryA(bifRoot.c_str(), nullptr));
        ASSERT_TRUE(
            quillon::WriteBifFile(bifRoot, source.data(), static_cast<uint32_t>(source.size()), options, id, &error))
            << error;
        ASSERT_TRUE(testhost::NginxServer::WriteText(server_.WwwDir() + "\\media.wmv",
                                                     std::string(served.begin(), served.end())));
        ASSERT_TRUE(CopyFileA((bifRoot + "\\" + id + "\\bif.bif").c_str(),
                              (server_.WwwDir() + "\\media.wmv.bif").c_str(), FALSE));
        ASSERT_TRUE(server_.Start(kServerMs, &error)) << error;
    }

    runtest::Captured RunPlayer()
    {
        return runtest::RunCapture("quillon-run.exe --url " + server_.Url("media.wmv") + " -- crtplayer.exe {}",
                                   kLimitMs);
    }

    std::string dir_;
    testhost::NginxServer server_;
};

TEST_F(QuillonRunHttp, CrtPlayerPlaysTheSourceFromAnOriginSlowerThanItReads)
{
    const std::vector<uint8_t> source = testhost::MediaBytes(7u * 1048576u + 4321u, 21);
    // 4 connections of 512 KiB/s: the player, reading as fast as it can, waits.
    Serve(source, source, "512k");
    const runtest::Captured run = RunPlayer();
    ASSERT_TRUE(run.finished) << run.output;
    std::printf("%s", run.output.c_str());
    EXPECT_EQ(run.exitCode, 0u) << "quillon-run exits with the player's code";
    EXPECT_EQ(runtest::LineAfter(run.output, "crtplayer: file digest "), Hex(Fnv1a(source)))
        << "the player read the source's bytes";

    // The summary: every byte fetched once, a request per block at least, no
    // fault.
    const Http h = HttpLine(run.output);
    EXPECT_EQ(h.bytes, static_cast<long long>(source.size())) << run.output;
    EXPECT_GE(h.requests, 4) << run.output;
    EXPECT_EQ(h.retries, 0) << run.output;
    EXPECT_EQ(h.refetches, 0) << run.output;
    EXPECT_EQ(NumberAfter(run.output, "quillon-run: blocks stored "), 4) << run.output;
    EXPECT_GT(NumberAfter(run.output, "quillon-run: wait notices (0x40A) "), 0) << "the player waited for the origin";
    EXPECT_EQ(NumberAfter(run.output, "waits failed (0x40F) "), 0);
    // The progress line names the origin.
    EXPECT_NE(run.output.find("from 127.0.0.1:" + std::to_string(server_.Port()) + ";"), std::string::npos)
        << run.output;
}

TEST_F(QuillonRunHttp, AChangedByteOnTheServerStopsTheRunNamingItsBlockAndThePlayersReadFails)
{
    const std::vector<uint8_t> source = testhost::MediaBytes(4u * 1048576u + 100u, 22);
    std::vector<uint8_t> served = source;
    served[2097152u + 777u] ^= 0x20;  // in block 1
    Serve(source, served, "");
    const runtest::Captured run = RunPlayer();
    ASSERT_TRUE(run.finished) << run.output;
    std::printf("%s", run.output.c_str());
    EXPECT_EQ(run.exitCode, 1u) << "the player's read failed, and quillon-run exits with its code";
    // The read fails at the changed block, not before: block 0 played. The
    // player reads its tail first, which lies in that block too, and that read
    // fails instead when the engine gives up before the player has come past it.
    const bool tailFailed = run.output.find("crtplayer: reading the tail failed at ") != std::string::npos;
    const long long at =
        NumberAfter(run.output, tailFailed ? "crtplayer: reading the tail failed at " : " came short at ");
    EXPECT_GE(at, 2097152 - 65536) << run.output;
    EXPECT_LT(at, 4194304) << run.output;
    EXPECT_TRUE(runtest::LineAfter(run.output, "crtplayer: file digest ").empty()) << "no digest of wrong bytes";
    const std::string stopped = runtest::LineAfter(run.output, "quillon-run: the engine stopped the run: ");
    EXPECT_EQ(stopped.find("block 1 "), 0u) << run.output;
    // Fetched three times in all: refetched twice, and never taken for a
    // passing fault.
    const Http h = HttpLine(run.output);
    EXPECT_EQ(h.refetches, 2) << run.output;
    EXPECT_EQ(h.retries, 0) << run.output;
    // The waiting read was told to give up when the engine stopped (it ends
    // in well under a second), rather than running out the library's wait of
    // 30 s.
    const std::string ended = runtest::LineAfter(run.output, "quillon-run: program exit code 1 after ");
    ASSERT_FALSE(ended.empty()) << run.output;
    EXPECT_LT(std::strtod(ended.c_str(), nullptr), 20.0) << run.output;
}

}  // namespace

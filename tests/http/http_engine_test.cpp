// The HTTP engine end to end: nginx serves a media file and its block-info
// file; the library serves the player path while the engine fetches the
// media by Range requests, steered by the notices. Each test starts and
// stops a server of its own on a free port.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "block_info_source.h"
#include "content_fixture.h"
#include "host_support.h"
#include "http_engine.h"
#include "nginx_server.h"
#include "notice_receiver.h"

namespace {

const DWORD kServerMs = 30000;
const DWORD kRunMs = 180000;

// Plays the player path from start to end in reads of 64 KiB at a rate,
// comparing every read with the source.
class Player {
public:
    Player(const std::string &path, const std::vector<uint8_t> &source, double bytesPerSecond)
        : path_(path), source_(source), rate_(bytesPerSecond)
    {
    }
    ~Player()
    {
        if (thread_) {
            WaitForSingleObject(thread_, kRunMs);
            CloseHandle(thread_);
        }
    }
    bool Start() { return (thread_ = CreateThread(nullptr, 0, &Player::Main, this, 0, nullptr)) != nullptr; }
    bool Wait(DWORD ms) { return WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0; }
    uint32_t Position() const { return position_; }
    bool Finished() const { return finished_; }      // read to the end, every byte equal
    DWORD ReadError() const { return readError_; }  // the error of a read that failed; 0: none
    uint32_t FailedAt() const { return failedAt_; }
    uint32_t Mismatches() const { return mismatches_; }

private:
    static DWORD WINAPI Main(void *self)
    {
        static_cast<Player *>(self)->Run();
        return 0;
    }
    __attribute__((noinline)) void Run()
    {
        HANDLE f = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            readError_ = GetLastError();
            return;
        }
        std::vector<uint8_t> buffer(65536);
        const DWORD start = GetTickCount();
        uint32_t at = 0;
        while (at < source_.size()) {
            DWORD got = 0;
            if (!ReadFile(f, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) {
                readError_ = got == 0 && GetLastError() == 0 ? ERROR_HANDLE_EOF : GetLastError();
                failedAt_ = at;
                break;
            }
            if (got > source_.size() - at || std::memcmp(buffer.data(), source_.data() + at, got) != 0)
                ++mismatches_;
            at += got;
            position_ = at;
            // The play rate: the position may not run ahead of the clock.
            const double due = at * 1000.0 / rate_;
            const DWORD now = GetTickCount() - start;
            if (due > now)
                Sleep(static_cast<DWORD>(due - now));
        }
        finished_ = at == source_.size() && mismatches_ == 0;
        CloseHandle(f);
    }

    std::string path_;
    const std::vector<uint8_t> &source_;
    double rate_;
    HANDLE thread_ = nullptr;
    std::atomic<uint32_t> position_{0}, failedAt_{0}, mismatches_{0};
    std::atomic<DWORD> readError_{0};
    std::atomic<bool> finished_{false};
};

class HttpEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testhost::MakeTempDir("httptest");
        root_ = dir_ + "\\root";
        pgf_ = dir_ + "\\pgf";
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(pgf_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((dir_ + "\\server").c_str(), nullptr));
        pgfPath_.reset(new testhost::ScopedWindowsIni("lmnetwork.ini", "vodnet", "pgfpath", pgf_));
        ASSERT_TRUE(lib_.Load()) << GetLastError();
    }
    void TearDown() override
    {
        receiver_.reset();
        if (engine_)
            engine_->Stop();
        if (started_)
            lib_.Uninitial();
        engine_.reset();
        FreeLibrary(lib_.module);
        std::string error;
        EXPECT_TRUE(server_.Stop(kServerMs, &error)) << error;
        pgfPath_.reset();
        testhost::RemoveTree(dir_);
    }

    // The server with the media (served as given) and the block-info file of
    // the source (unless withBif is false), started.
    void Serve(const std::vector<uint8_t> &source, const std::vector<uint8_t> &served,
               testhost::NginxServer::Settings settings, bool withBif = true)
    {
        std::string error;
        ASSERT_TRUE(server_.Configure(dir_ + "\\server", settings, &error)) << error;
        // Blocks checked by CRC-32, which no changed byte escapes (the
        // sampled hash reads parts of a block only).
        quillon::BifWriteOptions options;
        options.crcCheck = true;
        std::string id;
        const std::string bifRoot = dir_ + "\\bifroot";
        ASSERT_TRUE(CreateDirectoryA(bifRoot.c_str(), nullptr));
        ASSERT_TRUE(quillon::WriteBifFile(bifRoot, source.data(), static_cast<uint32_t>(source.size()), options, id,
                                          &error))
            << error;
        ASSERT_TRUE(testhost::NginxServer::WriteText(server_.WwwDir() + "\\media.wmv",
                                                     std::string(served.begin(), served.end())));
        if (withBif) {
            ASSERT_TRUE(CopyFileA((bifRoot + "\\" + id + "\\bif.bif").c_str(),
                                  (server_.WwwDir() + "\\media.wmv.bif").c_str(), FALSE));
        }
        ASSERT_TRUE(server_.Start(kServerMs, &error)) << error;
    }

    // Content from the origin, the library started, the engine running.
    void StartEngine(httpengine::EngineSettings settings = httpengine::EngineSettings())
    {
        std::string error;
        httpengine::HttpSession session;
        ASSERT_TRUE(session.Open(&error)) << error;
        ASSERT_TRUE(httpengine::MakeOriginContent(session, server_.Url("media.wmv"), "", root_, content_, &error))
            << error;
        testhost::SetContentPaths(root_, content_.id, ".wmv", paths_);
        ASSERT_TRUE(testhost::MakeSizedPlaceholder(paths_.playerPath, content_.mediaSize));
        lib_.InitialRootDir(root_.c_str());
        started_ = true;
        httpengine::OriginUrl url;
        ASSERT_TRUE(httpengine::ParseOriginUrl(server_.Url("media.wmv"), url, &error)) << error;
        engine_.reset(new httpengine::HttpEngine(url, content_.mediaSize, settings));
        receiver_.reset(new httpengine::NoticeReceiver(*engine_, content_.id, content_.fileHash));
        ASSERT_TRUE(receiver_->Started());
        for (WORD id : {QUILLON_MSG_WAIT_NOTICE, QUILLON_MSG_BLOCK_CHANGE, QUILLON_MSG_BLOCK_DROPPED})
            ASSERT_TRUE(lib_.RegMessageRecv(id, receiver_->Id()));
        ASSERT_TRUE(engine_->Start(paths_.blockPath, &error)) << error;
    }

    // Waits until the player has ended; when the engine gives up first,
    // waiting reads are told to give up (as the tools do).
    void PlayOut(Player &player)
    {
        const DWORD start = GetTickCount();
        bool quit = false;
        while (!player.Wait(100)) {
            if (engine_->Failed() && !quit) {
                lib_.SetQuitFlag(1);
                quit = true;
            }
            ASSERT_LT(GetTickCount() - start, kRunMs) << "the player did not end";
        }
    }

    std::string dir_, root_, pgf_;
    std::unique_ptr<testhost::ScopedWindowsIni> pgfPath_;
    testhost::Library lib_;
    bool started_ = false;
    testhost::NginxServer server_;
    httpengine::OriginContent content_;
    testhost::ContentPaths paths_;
    std::unique_ptr<httpengine::HttpEngine> engine_;
    std::unique_ptr<httpengine::NoticeReceiver> receiver_;
};

TEST_F(HttpEngineTest, PlaysTheSourceFromAnOriginSlowerThanTheBitRate)
{
    // 4 connections of 192 KiB/s: the origin gives about 0.75 MiB/s; the
    // player reads 2 MiB/s, so it waits and then plays through.
    const std::vector<uint8_t> source = testhost::MediaBytes(5u * 1048576u + 4321u, 7);
    Serve(source, source, {"192k", false});
    StartEngine();
    Player player(paths_.playerPath, source, 2.0 * 1048576);
    ASSERT_TRUE(player.Start());
    PlayOut(player);
    EXPECT_TRUE(player.Finished()) << "read error " << player.ReadError() << " at " << player.FailedAt()
                                   << ", mismatches " << player.Mismatches() << "; " << engine_->Error();
    EXPECT_TRUE(engine_->WaitFinished(kRunMs));
    EXPECT_TRUE(engine_->Done()) << engine_->Error();
    const httpengine::EngineCounters c = engine_->Counters();
    EXPECT_EQ(c.blocksStored, 3u);
    EXPECT_EQ(c.bytesReceived, source.size()) << "every byte fetched once";
    EXPECT_EQ(c.refetches, 0u);
    EXPECT_GT(receiver_->WaitNotices(), 0u) << "the player had to wait for the origin";
}

TEST_F(HttpEngineTest, ServerStoppedMidPlayThenStartedAgain)
{
    const std::vector<uint8_t> source = testhost::MediaBytes(6u * 1048576u, 8);
    // One connection: when the player has its first block, the others are
    // still on the way.
    Serve(source, source, {"512k", false});
    httpengine::EngineSettings one;
    one.connections = 1;
    StartEngine(one);
    Player player(paths_.playerPath, source, 4.0 * 1048576);
    ASSERT_TRUE(player.Start());
    // Stopped once the player has begun, while blocks are still on the way.
    const DWORD start = GetTickCount();
    while (player.Position() == 0 && !player.Wait(50))
        ASSERT_LT(GetTickCount() - start, kRunMs);
    std::string error;
    ASSERT_TRUE(server_.Stop(kServerMs, &error)) << error;
    // The engine asks again and again while the server is away.
    const DWORD stopped = GetTickCount();
    while (engine_->Counters().retries < 2 && !engine_->WaitFinished(50))
        ASSERT_LT(GetTickCount() - stopped, kRunMs) << "no retries while the server was away";
    EXPECT_FALSE(player.Finished());
    ASSERT_TRUE(server_.Start(kServerMs, &error)) << error;
    PlayOut(player);
    EXPECT_TRUE(player.Finished()) << "read error " << player.ReadError() << " at " << player.FailedAt()
                                   << ", mismatches " << player.Mismatches() << "; " << engine_->Error();
    EXPECT_TRUE(engine_->WaitFinished(kRunMs));
    EXPECT_TRUE(engine_->Done()) << engine_->Error();
    EXPECT_GE(engine_->Counters().retries, 2u);
}

TEST_F(HttpEngineTest, AServerThatIgnoresRangeEndsTheRunWithNothingWritten)
{
    const std::vector<uint8_t> source = testhost::MediaBytes(3u * 1048576u, 9);
    Serve(source, source, {"", true});
    StartEngine();
    ASSERT_TRUE(engine_->WaitFinished(kRunMs));
    EXPECT_TRUE(engine_->Failed());
    EXPECT_NE(engine_->Error().find("ignores Range"), std::string::npos) << engine_->Error();
    const httpengine::EngineCounters c = engine_->Counters();
    EXPECT_EQ(c.bytesWritten, 0u);
    EXPECT_EQ(c.bytesReceived, 0u);
    EXPECT_EQ(c.blocksStored, 0u);
}

TEST_F(HttpEngineTest, AChangedByteIsRefetchedThenTheRunStopsNamingItsBlock)
{
    const std::vector<uint8_t> source = testhost::MediaBytes(4u * 1048576u + 100u, 10);
    std::vector<uint8_t> served = source;
    served[2097152u + 5000u] ^= 0x5A;  // in block 1
    Serve(source, served, {"", false});
    StartEngine();
    Player player(paths_.playerPath, source, 8.0 * 1048576);
    ASSERT_TRUE(player.Start());
    PlayOut(player);
    ASSERT_TRUE(engine_->WaitFinished(kRunMs));
    EXPECT_TRUE(engine_->Failed());
    EXPECT_EQ(engine_->FailedBlock(), 1u);
    EXPECT_NE(engine_->Error().find("block 1 "), std::string::npos) << engine_->Error();
    EXPECT_EQ(engine_->Counters().refetches, 2u) << "fetched three times in all";
    // The player's read of block 1 failed cleanly: an error, no wrong byte.
    EXPECT_FALSE(player.Finished());
    EXPECT_NE(player.ReadError(), 0u);
    EXPECT_GE(player.FailedAt(), 2097152u - 65536u);
    EXPECT_LT(player.FailedAt(), 4194304u);
    EXPECT_EQ(player.Mismatches(), 0u);
}

TEST_F(HttpEngineTest, AMissingBlockInfoFileIsNamedWithItsStatus)
{
    const std::vector<uint8_t> source = testhost::MediaBytes(1048576u, 11);
    Serve(source, source, {"", false}, false);
    std::string error;
    httpengine::HttpSession session;
    ASSERT_TRUE(session.Open(&error)) << error;
    EXPECT_FALSE(httpengine::MakeOriginContent(session, server_.Url("media.wmv"), "", root_, content_, &error));
    EXPECT_NE(error.find(server_.Url("media.wmv.bif")), std::string::npos) << error;
    EXPECT_NE(error.find("404"), std::string::npos) << error;
}

}  // namespace

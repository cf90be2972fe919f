// The HTTP engine at full speed against a local nginx (no rate limit): the
// time from its start until every block of a content is stored in the library
// (Range requests over its connections, each block checked and read back),
// beside a plain WinHTTP download of the same file (one GET, the body read
// and dropped) in the same run: at its default settings, and with one
// connection (what each request costs it beyond the plain download). The
// three take turns, each engine run on a file of its own, and each figure is
// the ratio of median rates. Not a test.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_line.h"
#include "block_info_source.h"
#include "blockinfo/bif_writer.h"
#include "content_fixture.h"
#include "host_support.h"
#include "http_engine.h"
#include "nginx_server.h"

namespace {

const DWORD kLimitMs = 300000;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::wstring Wide(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}

// A plain download: one GET of the whole file over one connection, the body
// read in 1 MiB calls and dropped. Seconds, or a negative value when the
// answer is not the whole file.
double PlainDownload(unsigned port, const std::string &name, uint32_t size)
{
    HINTERNET session =
        WinHttpOpen(L"bench-plain/1", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connect = session ? WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0) : nullptr;
    const std::wstring path = Wide("/" + name);
    HINTERNET request = connect ? WinHttpOpenRequest(connect, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                     WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                : nullptr;
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t got = 0;
    const double t0 = quillon::BenchSeconds();
    bool ok = request &&
              WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
              WinHttpReceiveResponse(request, nullptr);
    while (ok) {
        DWORD n = 0;
        ok = WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &n) != FALSE;
        if (!ok || n == 0)
            break;
        got += n;
    }
    const double seconds = quillon::BenchSeconds() - t0;
    for (HINTERNET h : {request, connect, session})
        if (h)
            WinHttpCloseHandle(h);
    return ok && got == size ? seconds : -1;
}

// The engine fetching the file into a content of its own under root, until
// every block is stored. Seconds, or a negative value (with the reason) when
// the run did not finish.
double EngineDownload(const testhost::NginxServer &server, const std::string &name, const std::string &root,
                      const httpengine::EngineSettings &settings, std::string *error)
{
    httpengine::HttpSession session;
    httpengine::OriginContent origin;
    httpengine::OriginUrl url;
    if (!session.Open(error) || !httpengine::ParseOriginUrl(server.Url(name), url, error) ||
        !httpengine::MakeOriginContent(session, server.Url(name), "", root, origin, error))
        return -1;
    testhost::ContentPaths paths;
    testhost::SetContentPaths(root, origin.id, ".wmv", paths);
    if (!testhost::MakeSizedPlaceholder(paths.playerPath, origin.mediaSize)) {
        *error = "cannot create " + paths.playerPath;
        return -1;
    }
    httpengine::HttpEngine engine(url, origin.mediaSize, settings);
    const double t0 = quillon::BenchSeconds();
    if (!engine.Start(paths.blockPath, error))
        return -1;
    const bool finished = engine.WaitFinished(kLimitMs);
    const double seconds = quillon::BenchSeconds() - t0;
    engine.Stop();
    if (!finished || !engine.Done()) {
        *error = finished ? engine.Error() : "not finished within the limit";
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t size = (quick ? 16u : 48u) * 1048576u;
    const int rounds = quick ? 3 : 5;

    testhost::Library lib;
    if (!lib.Load()) {
        std::printf("bench_http: cannot load quillon.dll (error %lu)\n", GetLastError());
        return 1;
    }
    const std::string dir = testhost::MakeTempDir("bench-http");
    const std::string root = dir + "\\root", pgf = dir + "\\pgf", www = dir + "\\server", bifs = dir + "\\bifs";
    for (const std::string &d : {root, pgf, www, bifs})
        CreateDirectoryA(d.c_str(), nullptr);
    testhost::ScopedWindowsIni pgfPath("lmnetwork.ini", "vodnet", "pgfpath", pgf);
    testhost::NginxServer server;
    std::string error;
    if (!server.Configure(www, {"", false}, &error)) {
        std::printf("bench_http: %s\n", error.c_str());
        return 1;
    }
    // Two files for each round, one for each engine run, so that every run
    // starts on an empty content; each is served beside its block-info file.
    std::printf("writing %d files of %u MiB ...\n", 2 * rounds, size >> 20);
    for (int i = 0; i < 2 * rounds; ++i) {
        const std::vector<uint8_t> media = testhost::MediaBytes(size, 100 + i);
        const std::string name = server.WwwDir() + "\\media" + std::to_string(i) + ".wmv";
        quillon::BifWriteOptions options;
        std::string id;
        if (!testhost::NginxServer::WriteText(name, std::string(media.begin(), media.end())) ||
            !quillon::WriteBifFile(bifs, media.data(), size, options, id, &error) ||
            !CopyFileA((bifs + "\\" + id + "\\bif.bif").c_str(), (name + ".bif").c_str(), FALSE)) {
            std::printf("bench_http: cannot write %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
    }
    if (!server.Start(30000, &error)) {
        std::printf("bench_http: %s\n", error.c_str());
        return 1;
    }
    lib.InitialRootDir(root.c_str());

    httpengine::EngineSettings full, one;
    one.connections = 1;
    std::vector<double> fullRates, oneRates, plainRates;
    int status = 0;
    for (int i = 0; i < rounds && status == 0; ++i) {
        // The order turns, so that none always goes first.
        double seconds[3] = {0, 0, 0};  // plain, full, one
        for (int k = 0; k < 3; ++k) {
            const int which = (i + k) % 3;
            const std::string name = "media" + std::to_string(2 * i + (which == 2)) + ".wmv";
            seconds[which] = which == 0 ? PlainDownload(server.Port(), "media" + std::to_string(2 * i) + ".wmv", size)
                                        : EngineDownload(server, name, root, which == 1 ? full : one, &error);
            if (seconds[which] <= 0) {
                std::printf("bench_http: round %d failed: %s\n", i,
                            which == 0 ? "the plain download is not the whole file" : error.c_str());
                status = 1;
                break;
            }
        }
        if (status != 0)
            break;
        plainRates.push_back(size / seconds[0] / 1048576);
        fullRates.push_back(size / seconds[1] / 1048576);
        oneRates.push_back(size / seconds[2] / 1048576);
        std::printf("  round %d: engine %7.1f MiB/s, with 1 connection %7.1f MiB/s, plain WinHTTP %7.1f MiB/s\n", i,
                    fullRates.back(), oneRates.back(), plainRates.back());
    }
    lib.Uninitial();
    std::string stopError;
    server.Stop(30000, &stopError);
    testhost::RemoveTree(dir);
    if (status != 0)
        return status;
    const double e = Median(fullRates), e1 = Median(oneRates), p = Median(plainRates);
    std::printf("engine into the library (%u connections, 2 MiB Range requests, each block checked): median %.1f "
                "MiB/s\nthe same with 1 connection: median %.1f MiB/s\nplain WinHTTP GET of the same files: median "
                "%.1f MiB/s\n",
                full.connections, e, e1, p);
    quillon::PrintBenchLine("HTTP engine vs plain WinHTTP download, local nginx", e, p, "MiB/s", ">= 0.8");
    quillon::PrintBenchLine("HTTP engine, 1 connection, vs plain WinHTTP download", e1, p, "MiB/s", "-");
    return 0;
}

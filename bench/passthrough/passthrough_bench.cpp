// Cost of the pass-through path: 4 KiB ReadFile calls on a cached plain file
// through this program's import table, before the library's hooks are
// installed and while they are (and with virtual files open, so that the
// handle lookup really runs). Rounds alternate so both sides see the same
// machine. Prints the ratio; not a test.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "content_fixture.h"
#include "host_support.h"

namespace {

double ReadsPerCall(HANDLE file, int calls)
{
    static char buf[4096];
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < calls; ++i) {
        if ((i & 255) == 0)
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        DWORD n;
        ReadFile(file, buf, sizeof buf, &n, nullptr);
    }
    QueryPerformanceCounter(&t1);
    return double(t1.QuadPart - t0.QuadPart) * 1e9 / f.QuadPart / calls;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    testhost::Library lib;
    if (!lib.Load())
        return 1;
    std::string root = testhost::MakeTempDir("bench-pass");
    std::string pgf = root + "-pgf";
    CreateDirectoryA(pgf.c_str(), nullptr);
    testhost::ScopedWindowsIni pgfPath("lmnetwork.ini", "vodnet", "pgfpath", pgf);
    testhost::Content content;
    if (!testhost::MakeContent(root, 3000000, 3, true, content))
        return 1;

    std::string path = root + "\\plain.dat";
    {
        std::vector<char> data(1 << 20, 'x');
        HANDLE w = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n;
        WriteFile(w, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
        CloseHandle(w);
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const int calls = 20000;
    ReadsPerCall(file, calls);  // warm the cache

    std::vector<double> before, hooked;
    std::vector<HANDLE> virtuals;
    for (int round = 0; round < 7; ++round) {
        lib.Uninitial();
        before.push_back(ReadsPerCall(file, calls));
        lib.InitialRootDir(root.c_str());
        // A few virtual files open, so every call looks its handle up.
        for (HANDLE h : virtuals)
            CloseHandle(h);
        virtuals.clear();
        for (int i = 0; i < 4; ++i)
            virtuals.push_back(CreateFileA(content.blockPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        hooked.push_back(ReadsPerCall(file, calls));
    }
    for (HANDLE h : virtuals)
        CloseHandle(h);
    lib.Uninitial();
    CloseHandle(file);
    testhost::RemoveTree(root);
    testhost::RemoveTree(pgf);

    double b = Median(before), h = Median(hooked);
    std::printf("4 KiB ReadFile of a cached plain file, median of 7 rounds of %d calls\n", calls);
    std::printf("  without hooks   %8.0f ns/call\n", b);
    std::printf("  through hooks   %8.0f ns/call   %.3fx\n", h, h / b);
    std::printf("BENCH pass-through ReadFile 4 KiB | %.0f ns | %.0f ns | %.3f | <= 1.05\n", h, b, h / b);
    return 0;
}

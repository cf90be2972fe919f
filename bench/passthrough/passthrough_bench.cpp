// Cost of the pass-through path: 4 KiB ReadFile calls on a cached plain file
// through this program's import table while the library's hooks are installed
// (with virtual files open, so that the handle filter really has entries),
// against the same calls made straight to the real function, whose address the
// import slot held before the hooks went in. Both run in short rounds that
// alternate, so that both sides see the same machine as its load changes; the
// medians are compared. The same plain calls before the start and after the
// stop show that the straight call costs what an unhooked program pays. Prints
// the ratio; not a test.
//
// The other calls the hooks take over are measured the same way on ordinary
// files: CreateFileW + CloseHandle and GetFileAttributesExW of a plain file,
// FindFirstFileW + FindClose of a folder, and ntdll's NtReadFile of a plain
// handle, each through the import table against the real functions.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_line.h"
#include "content_fixture.h"
#include "host_support.h"

namespace {

typedef BOOL(WINAPI *PFN_ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

const int kCallsPerRound = 2000;

// What this program's import slot holds now: ReadFile is imported, so its
// address is read from the slot. noipa: GCC takes an import slot for a
// constant, and would otherwise fold every call into one.
__attribute__((noipa)) PFN_ReadFile ImportSlot()
{
    return &ReadFile;
}

double NsPerCall(PFN_ReadFile read, HANDLE file)
{
    static char buf[4096];
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < kCallsPerRound; ++i) {
        if ((i & 255) == 255)
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        DWORD n;
        read(file, buf, sizeof buf, &n, nullptr);
    }
    QueryPerformanceCounter(&t1);
    return double(t1.QuadPart - t0.QuadPart) * 1e9 / f.QuadPart / kCallsPerRound;
}

// Calls made through the import table, as the program's own code makes them.
__attribute__((noipa)) double NsPerImportedCall(HANDLE file)
{
    return NsPerCall(ImportSlot(), file);
}

extern "C" NTSTATUS NTAPI NtReadFile(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                     PLARGE_INTEGER, PULONG);

// The calls of the other rows, as their import slots hold them now.
struct Calls {
    decltype(&CreateFileW) createFileW;
    decltype(&CloseHandle) closeHandle;
    decltype(&GetFileAttributesExW) getFileAttributesExW;
    decltype(&FindFirstFileW) findFirstFileW;
    decltype(&FindClose) findClose;
    decltype(&NtReadFile) ntReadFile;
};

__attribute__((noipa)) Calls ImportSlots()
{
    return Calls{&CreateFileW, &CloseHandle, &GetFileAttributesExW, &FindFirstFileW, &FindClose, &NtReadFile};
}

// Nanoseconds per call of one row's work, made with the given functions.
typedef double (*Measure)(const Calls &calls, const wchar_t *file, const wchar_t *folder, HANDLE plain);

double Time(int n, LARGE_INTEGER t0)
{
    LARGE_INTEGER f, t1;
    QueryPerformanceCounter(&t1);
    QueryPerformanceFrequency(&f);
    return double(t1.QuadPart - t0.QuadPart) * 1e9 / f.QuadPart / n;
}

double OpenClose(const Calls &c, const wchar_t *file, const wchar_t *, HANDLE)
{
    const int n = 100;
    LARGE_INTEGER t0;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) {
        HANDLE h = c.createFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        c.closeHandle(h);
    }
    return Time(n, t0);
}

double Attributes(const Calls &c, const wchar_t *file, const wchar_t *, HANDLE)
{
    const int n = 200;
    WIN32_FILE_ATTRIBUTE_DATA data;
    LARGE_INTEGER t0;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i)
        c.getFileAttributesExW(file, GetFileExInfoStandard, &data);
    return Time(n, t0);
}

double FindFirst(const Calls &c, const wchar_t *, const wchar_t *folder, HANDLE)
{
    const int n = 100;
    WIN32_FIND_DATAW data;
    LARGE_INTEGER t0;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) {
        HANDLE s = c.findFirstFileW(folder, &data);
        if (s != INVALID_HANDLE_VALUE)
            c.findClose(s);
    }
    return Time(n, t0);
}

double NtRead(const Calls &c, const wchar_t *, const wchar_t *, HANDLE plain)
{
    static char buf[4096];
    const int n = 1000;
    IO_STATUS_BLOCK io;
    LARGE_INTEGER t0;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) {
        LARGE_INTEGER at;
        at.QuadPart = (i & 255) * 4096;
        c.ntReadFile(plain, nullptr, nullptr, nullptr, &io, buf, sizeof buf, &at, nullptr);
    }
    return Time(n, t0);
}

__attribute__((noipa)) double Through(Measure m, const wchar_t *file, const wchar_t *folder, HANDLE plain)
{
    return m(ImportSlots(), file, folder, plain);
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
    // A folder of the temporary directory, outside the root, with one plain file.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t name[64];
    _snwprintf(name, 64, L"quillon-bench-plain-%lu", GetCurrentProcessId());
    const std::wstring folderOutside = std::wstring(temp) + name;
    CreateDirectoryW(folderOutside.c_str(), nullptr);
    {
        HANDLE w =
            CreateFileW((folderOutside + L"\\plain.dat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n;
        WriteFile(w, "plain", 5, &n, nullptr);
        CloseHandle(w);
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    for (int i = 0; i < 20; ++i)
        NsPerImportedCall(file);  // warm the cache
    const PFN_ReadFile real = ImportSlot();
    const Calls realCalls = ImportSlots();
    std::vector<double> unhooked;
    for (int i = 0; i < 15; ++i)
        unhooked.push_back(NsPerImportedCall(file));

    lib.InitialRootDir(root.c_str());
    if (ImportSlot() == real) {
        std::printf("the import slot did not change at the start\n");
        return 1;
    }
    // A few virtual files open, so the filter has entries.
    std::vector<HANDLE> virtuals;
    for (int i = 0; i < 4; ++i)
        virtuals.push_back(
            CreateFileA(content.blockPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    const int rounds = 101;
    std::vector<double> straight, hooked;
    for (int round = 0; round < rounds; ++round) {
        straight.push_back(NsPerCall(real, file));
        hooked.push_back(NsPerImportedCall(file));
    }
    // The other rows, while the same virtual files are open: a plain file and
    // a folder outside the root, as nearly every file a program names is, and
    // the same calls on a plain file and a folder under the root (where the
    // library looks further: no goal).
    const std::wstring outsideFile = folderOutside + L"\\plain.dat";
    const std::wstring outsideFolder = folderOutside + L"\\*";
    const std::wstring insideFile(path.begin(), path.end());
    std::wstring insideFolder(root.begin(), root.end());
    insideFolder += L"\\*";
    const struct {
        const char *name;
        Measure measure;
        const std::wstring *file;
        const std::wstring *folder;
        const char *goal;
    } rows[] = {
        {"pass-through CreateFileW+CloseHandle of a plain file", &OpenClose, &outsideFile, &outsideFolder, "<= 1.05"},
        {"pass-through GetFileAttributesExW of a plain file", &Attributes, &outsideFile, &outsideFolder, "<= 1.05"},
        {"pass-through FindFirstFileW+FindClose of a folder", &FindFirst, &outsideFile, &outsideFolder, "<= 1.05"},
        {"pass-through NtReadFile 4 KiB of a plain handle", &NtRead, &outsideFile, &outsideFolder, "<= 1.05"},
        {"pass-through GetFileAttributesExW of a plain file under the root", &Attributes, &insideFile, &insideFolder,
         "-"},
        {"pass-through FindFirstFileW+FindClose of the root", &FindFirst, &insideFile, &insideFolder, "-"}};
    std::vector<std::pair<double, double>> rowResults;
    for (const auto &row : rows) {
        std::vector<double> rowStraight, rowHooked;
        for (int i = 0; i < 3; ++i)
            row.measure(realCalls, row.file->c_str(), row.folder->c_str(), file);  // warm up
        for (int round = 0; round < 31; ++round) {
            rowStraight.push_back(row.measure(realCalls, row.file->c_str(), row.folder->c_str(), file));
            rowHooked.push_back(Through(row.measure, row.file->c_str(), row.folder->c_str(), file));
        }
        rowResults.emplace_back(Median(rowHooked), Median(rowStraight));
    }
    for (HANDLE h : virtuals)
        CloseHandle(h);
    lib.Uninitial();
    for (int i = 0; i < 15; ++i)
        unhooked.push_back(NsPerImportedCall(file));
    CloseHandle(file);
    testhost::RemoveTree(root);
    testhost::RemoveTree(pgf);
    DeleteFileW((folderOutside + L"\\plain.dat").c_str());
    RemoveDirectoryW(folderOutside.c_str());

    const double s = Median(straight), h = Median(hooked), u = Median(unhooked);
    std::printf("4 KiB ReadFile of a cached plain file, medians of %d alternating rounds of %d calls\n", rounds,
                kCallsPerRound);
    std::printf("  straight to the real function  %8.0f ns/call\n", s);
    std::printf("  through the hooks              %8.0f ns/call   %.3fx\n", h, h / s);
    std::printf("  unhooked (before and after)    %8.0f ns/call\n", u);
    quillon::PrintBenchLine("pass-through ReadFile 4 KiB", h, s, "ns", "<= 1.05");
    for (size_t i = 0; i < rowResults.size(); ++i) {
        std::printf("  %-52s %8.0f ns/call hooked, %8.0f ns/call straight\n", rows[i].name, rowResults[i].first,
                    rowResults[i].second);
        quillon::PrintBenchLine(rows[i].name, rowResults[i].first, rowResults[i].second, "ns", rows[i].goal);
    }
    return 0;
}

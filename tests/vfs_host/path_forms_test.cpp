// Every path form a player of today opens a file with, over a content whose
// player placeholders have 0 bytes: each reads the whole media and has its
// size, and the same forms over ordinary files read those files. Names with
// Cyrillic and CJK characters need Wine run with a UTF-8 Unix locale
// (LANG=C.UTF-8), so that the Unix side holds them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "serving_fixture.h"

namespace {

const DWORD kMediaSize = 2500000;  // two blocks, the last one short

std::wstring Wide(const std::string &narrow)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> w(static_cast<size_t>(n > 0 ? n : 1));
    MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, w.data(), n);
    return w.data();
}

std::string Narrow(const std::wstring &wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> s(static_cast<size_t>(n > 0 ? n : 1));
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s.data();
}

// File names: the plain one, one in Cyrillic and CJK (no single-byte code page
// holds both), and one of 251 characters.
const std::wstring kPlain = L"player.wmv";
const std::wstring kForeign = L"player_\u0444\u0438\u043B\u044C\u043C_\u7535\u5F71.wmv";
std::wstring LongName()
{
    return L"player" + std::wstring(251 - 6 - 4, L'x') + L".wmv";
}

bool WriteFileW(const std::wstring &path, const std::vector<uint8_t> &bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == bytes.size();
}

struct Form {
    const char *name;
    std::wstring path;
    std::wstring currentDirectory;  // set for the open when not empty
};

// The forms of the file name in directory dir (full, backslashes).
std::vector<Form> FormsOf(const std::wstring &dir)
{
    const size_t cut = dir.rfind(L'\\');
    const std::wstring parent = dir.substr(0, cut), leaf = dir.substr(cut + 1);
    std::wstring slashed = dir + L"\\" + kPlain, mixed = dir + L"/" + kPlain, upper = dir + L"\\" + kPlain;
    for (wchar_t &c : slashed)
        if (c == L'\\')
            c = L'/';
    for (wchar_t &c : upper)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return {
        {"plain", dir + L"\\" + kPlain, L""},
        {"Cyrillic and CJK name", dir + L"\\" + kForeign, L""},
        {"\\\\?\\ short", L"\\\\?\\" + dir + L"\\" + kPlain, L""},
        {"\\\\?\\ long", L"\\\\?\\" + dir + L"\\" + LongName(), L""},
        {"251-character name without prefix", dir + L"\\" + LongName(), L""},
        {"forward slashes", slashed, L""},
        {"mixed separators", mixed, L""},
        {"relative after SetCurrentDirectoryW", leaf + L"\\" + kPlain, parent},
        {"'..' segment", dir + L"\\..\\" + leaf + L"\\" + kPlain, L""},
        {"'.' segment", dir + L"\\.\\" + kPlain, L""},
        {"upper case", upper, L""},
        {"\\\\.\\ prefix", L"\\\\.\\" + dir + L"\\" + kPlain, L""},
    };
}

struct Answer {
    bool opened = false;
    DWORD error = 0;
    LONGLONG size = -1;
    std::vector<uint8_t> bytes;  // read to the end
};

Answer OpenAndReadAll(const Form &form)
{
    Answer a;
    wchar_t saved[MAX_PATH];
    const bool moved = !form.currentDirectory.empty();
    if (moved) {
        GetCurrentDirectoryW(MAX_PATH, saved);
        EXPECT_TRUE(SetCurrentDirectoryW(form.currentDirectory.c_str()));
    }
    HANDLE h = CreateFileW(form.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    a.error = GetLastError();
    if (moved)
        SetCurrentDirectoryW(saved);
    if (h == INVALID_HANDLE_VALUE)
        return a;
    a.opened = true;
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size))
        a.size = size.QuadPart;
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) || n == 0)
            break;
        a.bytes.insert(a.bytes.end(), chunk.begin(), chunk.begin() + n);
        if (a.bytes.size() > 2 * kMediaSize)
            break;
    }
    CloseHandle(h);
    return a;
}

class PathForms : public testhost::ServingFixture {
protected:
    void SetUp() override
    {
        Start(kMediaSize, true, 0xFFFFFFFFu, 31, "forms");
        HANDLE engine = OpenEngine();
        ASSERT_NE(engine, INVALID_HANDLE_VALUE);
        for (uint32_t b = 0; b * kBlock < Size(); ++b)
            ASSERT_TRUE(WriteBlock(engine, b));
        CloseHandle(engine);
        dir = Wide(content.dir);
        for (const std::wstring &name : {kPlain, kForeign, LongName()})
            ASSERT_TRUE(WriteFileW(L"\\\\?\\" + dir + L"\\" + name, {}))
                << Narrow(name) << ": run Wine with a UTF-8 locale (LANG=C.UTF-8)";
        ASSERT_GT(dir.size() + 1 + LongName().size(), static_cast<size_t>(MAX_PATH));
    }

    std::wstring dir;
};

}  // namespace

TEST_F(PathForms, EveryFormOfAVirtualFileReadsTheWholeMedia)
{
    for (const Form &form : FormsOf(dir)) {
        SCOPED_TRACE(std::string(form.name) + ": " + Narrow(form.path));
        const Answer a = OpenAndReadAll(form);
        EXPECT_TRUE(a.opened) << "error " << a.error;
        EXPECT_EQ(a.size, static_cast<LONGLONG>(kMediaSize)) << "GetFileSizeEx gives the media's size";
        EXPECT_EQ(a.bytes.size(), kMediaSize) << "the placeholder has 0 bytes";
        EXPECT_TRUE(a.bytes == content.media) << "the media's bytes";
    }
}

TEST_F(PathForms, TheSameFormsOfOrdinaryFilesReadThoseFiles)
{
    // A directory beside the root's contents, and one inside the root that is
    // no content (no block-info file), each with files of their own bytes.
    const std::string outside = testhost::MakeTempDir("forms-plain");
    const std::wstring plainInRoot = Wide(root) + L"\\notacontent";
    ASSERT_TRUE(CreateDirectoryW(plainInRoot.c_str(), nullptr));
    const std::vector<uint8_t> bytes = testhost::MediaBytes(300000, 5);
    for (const std::wstring &d : {Wide(outside), plainInRoot}) {
        for (const std::wstring &name : {kPlain, kForeign, LongName()})
            ASSERT_TRUE(WriteFileW(L"\\\\?\\" + d + L"\\" + name, bytes)) << Narrow(name);
        for (const Form &form : FormsOf(d)) {
            SCOPED_TRACE(std::string(form.name) + ": " + Narrow(form.path));
            const Answer a = OpenAndReadAll(form);
            EXPECT_TRUE(a.opened) << "error " << a.error;
            EXPECT_EQ(a.size, static_cast<LONGLONG>(bytes.size()));
            EXPECT_TRUE(a.bytes == bytes) << "the file's own bytes";
        }
    }
    testhost::RemoveTree(outside);
}

TEST_F(PathForms, OpenFileOfAVirtualFileReadsTheMedia)
{
    // OpenFile widens its name with the code page and takes the wide road; its
    // handle is then served as CreateFile's is. (The path is the plain one:
    // OpenFile takes fewer than 128 characters, and the temporary folder's
    // name grows with the process id.)
    const std::string path = content.dir + "\\player.wmv";
    ASSERT_LT(path.size(), static_cast<size_t>(OFS_MAXPATHNAME));
    OFSTRUCT of = {};
    of.cBytes = sizeof of;
    const HFILE file = OpenFile(path.c_str(), &of, OF_READ | OF_SHARE_DENY_NONE);
    ASSERT_NE(file, HFILE_ERROR);
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(file));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(kMediaSize));
    std::vector<uint8_t> got(kMediaSize + 1);
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, got.data(), static_cast<DWORD>(got.size()), &n, nullptr));
    got.resize(n);
    EXPECT_TRUE(got == content.media) << n << " bytes read";
    CloseHandle(h);
    // OF_EXIST leaves nothing open and is the system's.
    EXPECT_NE(OpenFile(path.c_str(), &of, OF_EXIST), HFILE_ERROR);
}

TEST(RootOutsideTheCodePage, InitialRootDirWServesItsContent)
{
    testhost::Library lib;
    ASSERT_TRUE(lib.Load());
    typedef void(__cdecl * StartW)(const wchar_t *);
    const StartW initialRootDirW =
        reinterpret_cast<StartW>(reinterpret_cast<void *>(GetProcAddress(lib.module, "InitialRootDirW")));
    ASSERT_NE(initialRootDirW, nullptr) << "quillon.dll exports InitialRootDirW";

    // The content is made under an ASCII directory and moved into a root whose
    // name holds Cyrillic and CJK characters.
    const std::string made = testhost::MakeTempDir("wroot");
    const std::string pgf = made + "-pgf";
    CreateDirectoryA(pgf.c_str(), nullptr);
    testhost::ScopedWindowsIni pgfPath("lmnetwork.ini", "vodnet", "pgfpath", pgf);
    testhost::Content content;
    ASSERT_TRUE(testhost::MakeContent(made, kMediaSize, 41, true, content));
    const std::wstring root = Wide(made) + L"\\\u043A\u043E\u0440\u0435\u043D\u044C_\u6839";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr)) << "run Wine with a UTF-8 locale (LANG=C.UTF-8)";
    const std::wstring dir = root + L"\\" + Wide(content.id);
    ASSERT_TRUE(MoveFileW(Wide(content.dir).c_str(), dir.c_str()));
    ASSERT_TRUE(WriteFileW(dir + L"\\" + kPlain, {}));

    initialRootDirW(root.c_str());
    HANDLE engine = CreateFileW((dir + L"\\block.wmv").c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(engine, INVALID_HANDLE_VALUE) << "the engine's path is virtual";
    for (DWORD at = 0; at < kMediaSize; at += testhost::ServingFixture::kPiece) {
        const DWORD length = std::min<DWORD>(testhost::ServingFixture::kPiece, kMediaSize - at);
        DWORD written = 0;
        ASSERT_EQ(SetFilePointer(engine, static_cast<LONG>(at), nullptr, FILE_BEGIN), at);
        ASSERT_TRUE(WriteFile(engine, content.media.data() + at, length, &written, nullptr));
    }
    CloseHandle(engine);
    const Answer a = OpenAndReadAll(Form{"player", dir + L"\\" + kPlain, L""});
    ASSERT_TRUE(a.opened) << "error " << a.error;
    EXPECT_EQ(a.size, static_cast<LONGLONG>(kMediaSize));
    EXPECT_TRUE(a.bytes == content.media) << "the media's bytes";

    lib.StopAndUnload();
    RemoveDirectoryW(dir.c_str());
    testhost::RemoveTree(made);
    testhost::RemoveTree(pgf);
}

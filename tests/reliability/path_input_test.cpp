// Paths at CreateFileA and CreateFileW in a real host process: long paths,
// names in the ANSI code page (double-byte ones when the process runs under
// such a code page), names the code page cannot hold (served to CreateFileW),
// forward slashes, and a root directory whose name begins another directory's
// name. Each path is
// opened once before the library is started, which is the system's own
// answer, and once after; a path is either passed through (the same answer) or
// a virtual file of a content (its media size and bytes).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reliability_host.h"

using testhost::Content;

namespace {

// Narrow text in the ANSI code page, and true when it names exactly the wide
// text (no character replaced or approximated).
bool ToAnsi(const std::wstring &wide, std::string &out)
{
    BOOL defaulted = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &defaulted);
    if (n <= 0)
        return false;
    std::vector<char> bytes(static_cast<size_t>(n));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, bytes.data(), n, nullptr, &defaulted);
    out = bytes.data();
    return !defaulted;
}

std::wstring ToWide(const std::string &narrow)
{
    int n = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> w(static_cast<size_t>(n > 0 ? n : 1));
    MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, w.data(), n);
    return w.data();
}

// Characters of the current ANSI code page above 0x80 (double-byte ones under
// a double-byte code page: U+4E57 is 0x81 0x5C, a trail byte that is a
// backslash, and U+4E04 is 0x81 0x41, a trail byte that is an 'A'), and one
// character the code page does not have.
const wchar_t kCandidates[] = {0x4E57, 0x4E04, 0x5A92, 0x00E9, 0x20AC, 0x00C4};
const wchar_t kForeign[] = {0x0E01, 0x4E2D, 0x0101};

std::wstring CodePageCharacters()
{
    std::wstring out;
    for (wchar_t c : kCandidates) {
        std::string narrow;
        if (ToAnsi(std::wstring(1, c), narrow) && static_cast<unsigned char>(narrow[0]) >= 0x80)
            out += c;
    }
    return out;
}

wchar_t ForeignCharacter()
{
    for (wchar_t c : kForeign) {
        std::string narrow;
        if (!ToAnsi(std::wstring(1, c), narrow))
            return c;
    }
    return 0;
}

struct Answer {
    bool valid = false;
    DWORD error = 0;
    DWORD size = 0;
    std::vector<uint8_t> head;  // the first bytes read
};

enum Expect { kPassedThrough, kVirtualA, kVirtualB };

struct PathCase {
    std::string name;
    bool wide;
    std::string narrow;
    std::wstring widePath;
    Expect expect;
    bool nullPath;
    Answer before;
};

Answer OpenAndRead(const PathCase &c)
{
    Answer a;
    SetLastError(0);
    HANDLE h;
    if (c.wide)
        h = CreateFileW(c.nullPath ? nullptr : c.widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    else
        h = CreateFileA(c.nullPath ? nullptr : c.narrow.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    a.error = GetLastError();
    a.valid = h != INVALID_HANDLE_VALUE;
    if (!a.valid)
        return a;
    a.size = GetFileSize(h, nullptr);
    a.head.resize(4096);
    DWORD n = 0;
    if (!ReadFile(h, a.head.data(), 4096, &n, nullptr))
        n = 0;
    a.head.resize(n);
    CloseHandle(h);
    return a;
}

bool MakeFileW(const std::wstring &path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD w = 0;
    WriteFile(f, "abc", 3, &w, nullptr);
    CloseHandle(f);
    return true;
}

class PathInput : public reliability::HostProcess {
protected:
    void SetUp() override
    {
        if (const char *acp = std::getenv("QUILLON_EXPECT_ACP")) {
            ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(acp))) << "the run under another code page did not get it";
        }
        chars = CodePageCharacters();
        ASSERT_FALSE(chars.empty()) << "no character above 0x80 in code page " << GetACP();
        ASSERT_TRUE(ToAnsi(chars, charsAnsi));
        Prepare("media" + charsAnsi);
        // The sibling's name begins with the root's name.
        sibling = root + "2";
        ASSERT_TRUE(CreateDirectoryA(sibling.c_str(), nullptr));
        ASSERT_TRUE(testhost::MakeContent(root, 3000000, 21, true, a));
        ASSERT_TRUE(testhost::MakeContent(sibling, 2500000, 22, true, b));
    }
    void Add(const std::string &name, const std::string &path, Expect expect) { Add(name, path, expect, expect); }
    void Add(const std::string &name, const std::string &path, Expect narrow, Expect wide)
    {
        cases.push_back({name + " (A)", false, path, ToWide(path), narrow, false, {}});
        cases.push_back({name + " (W)", true, path, ToWide(path), wide, false, {}});
    }
    void AddWide(const std::string &name, const std::wstring &path, Expect expect)
    {
        cases.push_back({name + " (W)", true, "", path, expect, false, {}});
    }
    // Asks every case before the start and after it, and checks the answers.
    void Run()
    {
        for (PathCase &c : cases)
            c.before = OpenAndRead(c);
        Start();
        ASSERT_TRUE(Deliver(a));
        ASSERT_TRUE(Deliver(b));
        for (const PathCase &c : cases) {
            SCOPED_TRACE(c.name + ": " + (c.wide ? std::string("wide path") : c.narrow.substr(0, 300)));
            Answer now = OpenAndRead(c);
            if (c.expect == kPassedThrough) {
                EXPECT_EQ(now.valid, c.before.valid);
                if (!c.before.valid) {
                    EXPECT_EQ(now.error, c.before.error);
                } else {
                    EXPECT_EQ(now.size, c.before.size);
                    EXPECT_TRUE(now.head == c.before.head) << "the real file's bytes";
                }
                continue;
            }
            const Content &content = c.expect == kVirtualA ? a : b;
            ASSERT_TRUE(now.valid) << "error " << now.error;
            EXPECT_EQ(now.size, content.media.size()) << "a virtual file has the media's size";
            EXPECT_EQ(now.head.size(), 4096u);
            EXPECT_TRUE(std::equal(now.head.begin(), now.head.end(), content.media.begin()))
                << "a virtual file reads as the media";
        }
    }
    // dir\<prefix>xxx...x.wmv of length characters (not bytes: a double-byte
    // character is one).
    static std::string Padded(const std::string &dir, const std::string &prefix, size_t length)
    {
        std::string p = dir + "\\" + prefix;
        const size_t chars = ToWide(p).size();
        if (chars + 4 < length)
            p.append(length - 4 - chars, 'x');
        return p + ".wmv";
    }

    std::wstring chars;
    std::string charsAnsi, sibling;
    Content a, b;
    std::vector<PathCase> cases;
};

}  // namespace

TEST_F(PathInput, LongPathsAreVirtualWhereTheFileSystemTakesThem)
{
    // Past MAX_PATH a download-engine path is a virtual file as long as its
    // file name fits a file system (255 characters); a longer name is the
    // system's.
    Add("block path of 260 characters", Padded(a.dir, "block", 260), kVirtualA);
    Add("block path of 261 characters", Padded(a.dir, "block", 261), kVirtualA);
    for (size_t length : {1023u, 1024u, 4000u})
        Add("block path of " + std::to_string(length) + " characters", Padded(a.dir, "block", length), kPassedThrough);
    Add("player path of 1023 characters", Padded(a.dir, "player", 1023), kPassedThrough);
    // A real file longer than MAX_PATH: CreateFileW reaches it and it is
    // virtual; CreateFileA (a program that is not long-path aware) does not
    // reach it, with or without the library.
    const std::string longPlayer = Padded(a.dir, "player", ToWide(a.dir).size() + 1 + 250);
    ASSERT_GT(ToWide(longPlayer).size(), static_cast<size_t>(MAX_PATH));
    ASSERT_TRUE(MakeFileW(ToWide(longPlayer)));
    wideFiles.push_back(ToWide(longPlayer));
    Add("existing player file longer than MAX_PATH", longPlayer, kPassedThrough, kVirtualA);
    cases.push_back({"null path (A)", false, "", L"", kPassedThrough, true, {}});
    cases.push_back({"null path (W)", true, "", L"", kPassedThrough, true, {}});
    Add("empty path", "", kPassedThrough);
    Run();
}

TEST_F(PathInput, NamesInTheAnsiCodePage)
{
    // The root's name holds the characters too (see SetUp).
    const std::string name = charsAnsi + "player.wmv";
    HANDLE f = CreateFileA((a.dir + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    Add("player name with code-page characters", a.dir + "\\" + name, kVirtualA);
    Add("block name with code-page characters", a.dir + "\\" + charsAnsi + "block.wmv", kVirtualA);
    Add("the content's own player file", a.playerPath, kVirtualA);

    // A wide name the code page cannot hold is virtual all the same.
    const wchar_t foreign = ForeignCharacter();
    ASSERT_NE(foreign, 0) << "code page " << GetACP() << " has every candidate";
    const std::wstring foreignName = ToWide(a.dir) + L"\\" + std::wstring(1, foreign) + L"player.wmv";
    ASSERT_TRUE(MakeFileW(foreignName));
    wideFiles.push_back(foreignName);
    AddWide("existing player file named with a character outside the code page", foreignName, kVirtualA);
    AddWide("block name with a character outside the code page",
            ToWide(a.dir) + L"\\" + std::wstring(1, foreign) + L"block.wmv", kVirtualA);
    // U+0101 approximates to 'a' in some code pages: "pl\u0101yer.wmv" must not
    // open player.wmv.
    AddWide("missing name whose approximation is the player file", ToWide(a.dir) + L"\\pl\u0101yer.wmv",
            kPassedThrough);
    // Under a double-byte code page: a lead byte with no trail byte is not
    // text of the code page, and the library cannot name the file either.
    if (IsDBCSLeadByte(0x81))
        cases.push_back({"block name with a lead byte and no trail byte (A)",
                         false,
                         a.dir + "\\block\x81.wmv",
                         L"",
                         kPassedThrough,
                         false,
                         {}});
    Run();
}

TEST_F(PathInput, SeparatorsDotsAndTheRootsPrefix)
{
    // Made wide: a trail byte of a double-byte character may be 0x5C.
    std::wstring slashedWide = ToWide(a.playerPath);
    for (wchar_t &c : slashedWide)
        if (c == L'\\')
            c = L'/';
    std::string slashed;
    ASSERT_TRUE(ToAnsi(slashedWide, slashed));
    std::string mixed = a.dir + "/player.wmv";
    // Each names the player file as the system resolves it.
    Add("forward slashes", slashed, kVirtualA);
    Add("forward slash before the file name", mixed, kVirtualA);
    Add("doubled backslash before the file name", a.dir + "\\\\player.wmv", kVirtualA);
    Add("trailing dot", a.playerPath + ".", kVirtualA);
    // The root is found by a text search of the folded path, so a content
    // in a directory whose name begins with the root's name counts as under it.
    Add("content under a directory named root + \"2\"", b.playerPath, kVirtualB);
    Run();
}

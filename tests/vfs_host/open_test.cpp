// Opening, positioning, sizing and closing virtual files in a real host
// process: the calls go through this program's own import table.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "content_fixture.h"
#include "host_support.h"

using testhost::Content;
using testhost::Library;

namespace {

// Every test gets a library started on a fresh root with one content directory of 5000000 media
// bytes. Tests tell virtual files from real ones by what the ordinary calls answer, above all by
// the size GetFileSize gives and by opens that succeed where no file exists.
class VirtualOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lib.Load());
        root = testhost::MakeTempDir("open");
        pgf = root + "-pgf";
        CreateDirectoryA(pgf.c_str(), nullptr);
        pgfPath.reset(new testhost::ScopedWindowsIni("lmnetwork.ini", "vodnet", "pgfpath", pgf));
        ASSERT_TRUE(testhost::MakeContent(root, 5000000, 1, true, content));
        // The root is given to the library last, once the ini entry and the content are in place.
        lib.InitialRootDir(root.c_str());
    }
    void TearDown() override
    {
        // The library is stopped before the directories it works on are removed. A test may have
        // stopped it already, so this can be the second call.
        lib.Uninitial();
        pgfPath.reset();
        testhost::RemoveTree(root);
        testhost::RemoveTree(pgf);
    }
    static HANDLE Open(const std::string &path, DWORD flags = 0)
    {
        // OPEN_EXISTING creates nothing, so an open that succeeds on a path without a file was
        // answered by the library. Sharing both ways lets further handles be open on the same
        // file.
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }
    static std::string Upper(std::string s)
    {
        for (char &c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return s;
    }
    // A virtual handle reports the media size; a real one the file's own.
    DWORD SizeOf(HANDLE h)
    {
        // The odd start value exposes a call that leaves the high part unwritten: the result is
        // then 0xFFFFFFFF and matches no expected size.
        DWORD high = 77;
        DWORD low = GetFileSize(h, &high);
        return high == 0 ? low : 0xFFFFFFFF;
    }

    Library lib;
    std::string root, pgf;
    std::unique_ptr<testhost::ScopedWindowsIni> pgfPath;
    Content content;
};

}  // namespace

TEST_F(VirtualOpen, PathsAreClassifiedByRootExtensionAndWords)
{
    const DWORD media = static_cast<DWORD>(content.media.size());
    const std::string d = content.dir;
    struct Case {
        std::string path;
        bool exists;  // a real file is made at the path first
        bool virtualFile;
    };
    const Case cases[] = {
        {content.playerPath, true, true},
        {Upper(content.playerPath), true, true},       // case does not matter
        {d + "\\block.wmv", false, true},              // download engine: generated handle
        {d + "\\block.rm", false, true},               // "rm" is in the list
        {d + "\\block.mv", false, true},               // so is "mv", inside ".wmv"
        {d + "\\block.txt", true, false},              // not a media extension
        {d + "\\bif.bif", true, false},                // the block-info file itself
        {d + "\\other.wmv", true, true},               // neither word: a virtual file of kind 0
        {"\\\\?\\" + d + "\\block.wmv", false, true},  // root in the middle of the path
    };
    for (const Case &c : cases) {
        if (c.exists && GetFileAttributesA(c.path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            HANDLE f = CreateFileA(c.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            ASSERT_NE(f, INVALID_HANDLE_VALUE) << c.path;
            DWORD w;
            WriteFile(f, "abc", 3, &w, nullptr);
            CloseHandle(f);
        }
        HANDLE h = Open(c.path);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.path << " error " << GetLastError();
        DWORD size = SizeOf(h);
        if (c.virtualFile) {
            EXPECT_EQ(size, media) << c.path;
        } else if (c.path.find("bif.bif") == std::string::npos && c.exists) {
            EXPECT_NE(size, media) << c.path;
        }
        EXPECT_TRUE(CloseHandle(h)) << c.path;
    }
}

TEST_F(VirtualOpen, MissingFilesAndForwardSlashes)
{
    // A player path needs a real file: the open fails as the real one does.
    HANDLE h = Open(content.dir + "\\player-missing.wmv");
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Forward slashes name the same file as backslashes: the engine's path is
    // virtual (a generated handle, no file to the system).
    std::string slashed = content.dir + "/block.wmv";
    for (char &c : slashed)
        if (c == '\\')
            c = '/';
    HANDLE g = Open(slashed);
    ASSERT_NE(g, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(g), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    CloseHandle(g);
    // A content directory whose block-info file does not match its name.
    std::string wrong = root + "\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    CreateDirectoryA(wrong.c_str(), nullptr);
    CopyFileA((content.dir + "\\bif.bif").c_str(), (wrong + "\\bif.bif").c_str(), FALSE);
    EXPECT_EQ(Open(wrong + "\\block.wmv"), INVALID_HANDLE_VALUE);
}

TEST_F(VirtualOpen, ABadBlockInfoFileFailsTheOpenOfItsContent)
{
    // The last block's CRC cut off, or a block-info file of another content in
    // the folder: the content cannot be served, so its opens fail as a corrupt
    // file, the player's never reaching the placeholder's bytes. No block is
    // taken only to be refused.
    for (uint32_t cut : {4u, 1u}) {
        ASSERT_TRUE(testhost::RewriteCrcBifFile(content, {}, cut));
        for (const std::string &path : {content.blockPath, content.playerPath}) {
            SetLastError(0);
            EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE) << "cut " << cut << ": " << path;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_CORRUPT));
        }
    }
    const std::string bif = content.dir + "\\bif.bif", aside = content.dir + "\\bif.aside";
    Content other;
    ASSERT_TRUE(testhost::MakeContent(root, 3000000, 2, true, other));
    ASSERT_TRUE(CopyFileA((other.dir + "\\bif.bif").c_str(), bif.c_str(), FALSE));
    for (const std::string &path : {content.blockPath, content.playerPath}) {
        SetLastError(0);
        EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE) << "another content's block-info file: " << path;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_CORRUPT));
    }
    // A folder without a block-info file is no content: its files are ordinary.
    ASSERT_TRUE(MoveFileA(bif.c_str(), aside.c_str()));
    HANDLE plain = Open(content.playerPath);
    EXPECT_NE(plain, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SizeOf(plain), 4096u) << "the placeholder, an ordinary file now";
    CloseHandle(plain);
    ASSERT_TRUE(MoveFileA(aside.c_str(), bif.c_str()));
    // Whole again, it loads.
    ASSERT_TRUE(testhost::RewriteCrcBifFile(content, {}));
    HANDLE engine = Open(content.blockPath);
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SizeOf(engine), static_cast<DWORD>(content.media.size()));
    CloseHandle(engine);
}

TEST_F(VirtualOpen, GeneratedHandlesAreReservedAndClosedOnce)
{
    HANDLE g = Open(content.blockPath);
    ASSERT_NE(g, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(g), static_cast<DWORD>(FILE_TYPE_UNKNOWN)) << "not a file to the system";
    // No real open returns the value while it is in use.
    std::vector<HANDLE> real;
    // The handles stay open until the loop is over. Closing each at once would let the system hand
    // out the same value 64 times and test next to nothing.
    for (int i = 0; i < 64; ++i) {
        HANDLE r = CreateFileA((content.dir + "\\bif.bif").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(r, INVALID_HANDLE_VALUE);
        EXPECT_NE(r, g);
        real.push_back(r);
    }
    for (HANDLE r : real)
        CloseHandle(r);
    EXPECT_TRUE(CloseHandle(g));
    // Clearing the error first ties the code read below to the second close.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(g)) << "a generated handle closed twice";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(VirtualOpen, SeekAndSizeOfAVirtualFile)
{
    HANDLE h = Open(content.blockPath);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const DWORD media = static_cast<DWORD>(content.media.size());
    DWORD high = 5;
    EXPECT_EQ(GetFileSize(h, &high), media) << "full size though no data has arrived";
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), media);
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    // The position was 4, and 4 - 10 = -6 wraps to 4294967296 - 6 = 4294967290.
    EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), 4294967290u) << "unsigned 32-bit arithmetic";
    // With a high part the distance is 64-bit; a target beyond 4 GiB is
    // refused (positions are 32-bit) and the position stays.
    LONG highPart = 3;
    // A high part of 3 makes the distance 3 * 4294967296 + 100 = 12884901988, far beyond a 32-bit
    // position.
    EXPECT_EQ(SetFilePointer(h, 100, &highPart, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(highPart, 3);
    highPart = 0;
    EXPECT_EQ(SetFilePointer(h, 100, &highPart, FILE_BEGIN), 100u);
    EXPECT_EQ(highPart, 0);

    // SetFilePointerEx moves the virtual position too.
    struct Case {
        LONGLONG distance;
        DWORD method;
        BOOL ok;
        // This is the position expected after the call, for a refused move as well; error is
        // compared only for refused ones.
        LONGLONG result;
        DWORD error;
    };
    // The rows share one handle, and each starts where the one before ended, so their order
    // matters. From 1024, a move of -2000 would lead to -976 and is refused, which leaves 1024.
    // Then -24 from the end gives 4999976. The largest position accepted is 0xFFFFFFFF, and one
    // step more is refused.
    const Case cases[] = {
        {1000, FILE_BEGIN, TRUE, 1000, 0},
        {24, FILE_CURRENT, TRUE, 1024, 0},
        {-2000, FILE_CURRENT, FALSE, 1024, ERROR_NEGATIVE_SEEK},
        {-24, FILE_END, TRUE, static_cast<LONGLONG>(media) - 24, 0},
        {0x100000000ll, FILE_BEGIN, FALSE, static_cast<LONGLONG>(media) - 24, ERROR_INVALID_PARAMETER},
        {0xFFFFFFFFll, FILE_BEGIN, TRUE, 0xFFFFFFFFll, 0},
        {1, FILE_CURRENT, FALSE, 0xFFFFFFFFll, ERROR_INVALID_PARAMETER},
        {-0x7FFFFFFFFFFFFFFFll, FILE_END, FALSE, 0xFFFFFFFFll, ERROR_NEGATIVE_SEEK},
    };
    // A seek by zero from the current position reads the position without moving it. At 0xFFFFFFFF
    // its answer equals INVALID_SET_FILE_POINTER, so the value alone does not mean failure there.
    for (const Case &c : cases) {
        LARGE_INTEGER d, out;
        d.QuadPart = c.distance;
        out.QuadPart = -1;
        SetLastError(0);
        EXPECT_EQ(SetFilePointerEx(h, d, &out, c.method), c.ok) << c.distance;
        if (c.ok)
            EXPECT_EQ(out.QuadPart, c.result) << c.distance;
        else
            EXPECT_EQ(GetLastError(), c.error) << c.distance;
        // The position after the call, seen through the plain seek.
        EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), static_cast<DWORD>(c.result)) << c.distance;
    }
    CloseHandle(h);
}

TEST_F(VirtualOpen, ClosingAPlayerHandleClosesTheRealFile)
{
    HANDLE h = Open(content.playerPath);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_DISK)) << "a player gets the real handle";
    EXPECT_TRUE(CloseHandle(h));
    // The real file is no longer open: it can be deleted and reopened exclusively.
    HANDLE again = CreateFileA(content.playerPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(VirtualOpen, AValueClosedBehindTheLibrarysBackAndHandedOutAgainNamesTheNewFile)
{
    // A player closes a virtual handle by a path the hooks do not see (ntdll's
    // NtClose, or a function pointer taken before the library was loaded); the
    // system then gives the same value to the next open of an ordinary file.
    typedef LONG(NTAPI * PFN_NtClose)(HANDLE);
    const PFN_NtClose ntClose =
        reinterpret_cast<PFN_NtClose>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtClose")));
    ASSERT_NE(ntClose, nullptr);
    const std::string plain = root + "\\notes.txt";
    const std::string text = "the ordinary file's own bytes";
    HANDLE w = CreateFileA(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(w, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
    CloseHandle(w);

    // The system hands out the lowest free value; another thread of the
    // process may take it first, so the pair is tried a few times.
    HANDLE reused = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 5 && reused == INVALID_HANDLE_VALUE; ++attempt) {
        HANDLE player = Open(content.playerPath);
        ASSERT_NE(player, INVALID_HANDLE_VALUE);
        ASSERT_EQ(SizeOf(player), content.media.size()) << "virtual";
        ASSERT_EQ(ntClose(player), 0);
        HANDLE f = CreateFileA(plain.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        if (f == player)
            reused = f;
        else
            CloseHandle(f);
    }
    ASSERT_NE(reused, INVALID_HANDLE_VALUE) << "the system never gave the value out again";
    EXPECT_EQ(SizeOf(reused), text.size()) << "the new file's own size";
    char back[64] = {};
    EXPECT_TRUE(ReadFile(reused, back, sizeof back, &n, nullptr));
    EXPECT_EQ(std::string(back, n), text) << "the new file's own bytes, never the media's";
    EXPECT_TRUE(CloseHandle(reused));
    HANDLE again = CreateFileA(plain.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the close reached the system";
    CloseHandle(again);
}

TEST_F(VirtualOpen, OrdinaryFilesPipesAndConsolesBehaveAsWithoutTheLibrary)
{
    // The file lies under the root, but .dat is not a media extension, so it has to stay an
    // ordinary file.
    std::string path = root + "\\plain.dat";
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char data[5000];
    for (int i = 0; i < 5000; ++i)
        data[i] = static_cast<char>(i * 7);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(f, data, sizeof data, &n, nullptr));
    EXPECT_EQ(n, sizeof data);
    DWORD high = 9;
    EXPECT_EQ(GetFileSize(f, &high), sizeof data);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(f, 100, nullptr, FILE_BEGIN), 100u);
    char back[200];
    EXPECT_TRUE(ReadFile(f, back, sizeof back, &n, nullptr));
    EXPECT_EQ(n, sizeof back);
    EXPECT_EQ(std::memcmp(back, data + 100, sizeof back), 0);
    LARGE_INTEGER d, pos;
    d.QuadPart = -50;
    EXPECT_TRUE(SetFilePointerEx(f, d, &pos, FILE_END));
    // 50 bytes before the end of 5000 is 4950, so the next read asks for 200 bytes and gets 50,
    // and the one after gets none.
    EXPECT_EQ(pos.QuadPart, 4950);
    EXPECT_TRUE(ReadFile(f, back, sizeof back, &n, nullptr));
    EXPECT_EQ(n, 50u);
    EXPECT_TRUE(ReadFile(f, back, sizeof back, &n, nullptr));
    EXPECT_EQ(n, 0u) << "end of a plain file";
    EXPECT_TRUE(CloseHandle(f));
    EXPECT_FALSE(CloseHandle(f));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    EXPECT_TRUE(WriteFile(w, "pipe", 4, &n, nullptr));
    // Eight zeroed bytes leave a terminator behind the four that are read, which EXPECT_STREQ
    // needs.
    char p[8] = {0};
    EXPECT_TRUE(ReadFile(r, p, 4, &n, nullptr));
    EXPECT_STREQ(p, "pipe");
    EXPECT_TRUE(CloseHandle(r));
    EXPECT_TRUE(CloseHandle(w));

    EXPECT_EQ(CreateFileA((root + "\\missing.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(VirtualOpen, GetProcAddressHandsOutTheReplacementOnlyWhileInstalled)
{
    HMODULE k32 = GetModuleHandleA("kernel32.dll");
    FARPROC replacement = GetProcAddress(lib.module, "CFA");
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(GetProcAddress(k32, "CreateFileA"), replacement);
    lib.Uninitial();
    FARPROC after = GetProcAddress(k32, "CreateFileA");
    EXPECT_NE(after, replacement);
    EXPECT_NE(after, nullptr);
    // The replacement reached through a stale address still works.
    typedef HANDLE(WINAPI * Create)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    HANDLE h = reinterpret_cast<Create>(reinterpret_cast<void *>(replacement))(
        (content.dir + "\\bif.bif").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

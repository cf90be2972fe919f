// quillon-mkbif run as a host would run it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blockinfo/file_piece_info.h"
#include "blockinfo/sha1.h"
#include "temp_dir.h"

namespace quillon {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

std::string Sha1Hex(const std::string &bytes)
{
    uint8_t d[20];
    CSha1::Hash(bytes.data(), bytes.size(), d);
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d)
        s += kDigits[b >> 4], s += kDigits[b & 15];
    return s;
}

// Runs quillon-mkbif.exe (beside this program) with args; returns its exit code
// and its standard output.
int RunTool(const std::string &args, std::string &out)
{
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    *strrchr(exe, '\\') = '\0';
    std::string command = "\"" + std::string(exe) + "\\quillon-mkbif.exe\" " + args;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    out.clear();
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got != 0)
        out.append(buf, got);
    CloseHandle(readEnd);
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

TEST(MkbifTool, WritesALoadableFileAndShowsIt)
{
    TempDir dir;
    std::vector<uint8_t> media(3 * 2097152 + 99);
    for (size_t i = 0; i < media.size(); ++i)
        media[i] = uint8_t(i * 2654435761u >> 24);
    ASSERT_TRUE(WriteWholeFile(dir / "clip.wmv", media.data(), media.size()));
    CreateDirectoryA((dir / "root").c_str(), nullptr);

    std::string out;
    ASSERT_EQ(RunTool("--crc --title \"My clip\" --index-offset 6000000 --time 1000 \"" + (dir / "clip.wmv") + "\" \"" +
                          (dir / "root") + "\"",
                      out),
              0)
        << out;
    // The content ID and the SHA-1 of the whole block-info file were computed
    // once with Python 3 (hashlib.sha1, zlib.crc32, base64.b32encode) from the
    // same media and options, laying the file out as blockinfo/bif_layout.h
    // describes (no header text, media kind none, body CRC, 4 block hashes and
    // CRCs: 239 bytes), not with this library. The whole-file hash is the SHA-1
    // of LE32(6291555) and the 2048 bytes at each multiple of 393222.
    const std::string id = "uprwn2g5ohu2pqlhsw7vtdzbbaqbf6ux";
    EXPECT_EQ(out, id + "\r\n");
    const std::string path = dir / "root\\" + id + "\\bif.bif";
    const std::string written = ReadWholeFile(path);
    EXPECT_EQ(written.size(), 239u);
    EXPECT_EQ(Sha1Hex(written), "acaa188be5bbee17970fc879d3bd8ab8aaa3f77e");
    CFilePieceInfo info;
    ASSERT_TRUE(info.LoadBifFile(path.c_str()));
    EXPECT_EQ(info.BlockCount(), 4u);
    EXPECT_TRUE(info.HasCrcTag());
    EXPECT_EQ(info.Title(), "My clip");
    EXPECT_EQ(info.IndexLength(), media.size() - 6000000);

    ASSERT_EQ(RunTool("--show \"" + path + "\"", out), 0) << out;
    EXPECT_NE(out.find("content id: " + id), std::string::npos) << out;
    EXPECT_NE(out.find("blocks: 4 of 2097152 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("check: crc"), std::string::npos) << out;

    EXPECT_EQ(RunTool("--show \"" + (dir / "clip.wmv") + "\"", out), 1);
    EXPECT_EQ(RunTool("--kind nonsense a b", out), 2);
}

// --help, -h and --version answer with exit 0; a bad argument is named and
// ends with 2; a block size the library does not serve is refused unless asked
// for explicitly.
TEST(MkbifTool, HelpVersionAndBadArguments)
{
    TempDir dir;
    std::vector<uint8_t> media(5000, 0x33);
    ASSERT_TRUE(WriteWholeFile(dir / "m.bin", media.data(), media.size()));
    CreateDirectoryA((dir / "root").c_str(), nullptr);
    const std::string files = " \"" + (dir / "m.bin") + "\" \"" + (dir / "root") + "\"";
    struct Case {
        std::string args;
        int code;
        const char *output;
    } const cases[] = {
        {"--help", 0, "usage: quillon-mkbif"},
        {"-h", 0, "--allow-block-size"},
        {"--version", 0, "quillon-mkbif 1."},
        {"--bogus", 2, "bad argument --bogus"},
        {"--time" + files, 2, "bad argument --time"},
        {"--block-size 1048576" + files, 2, "serves only 2097152-byte blocks"},
        {"--block-size 1048576 --allow-block-size" + files, 0, "\r\n"},
        {"--block-size 2097152" + files, 0, "\r\n"},
        {"--title " + std::string(257, 'x') + files, 2, "longer than its limit"},
        {"\"" + (dir / "missing") + "\" \"" + (dir / "root") + "\"", 1, "no such file"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(RunTool(c.args, out), c.code) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.output), std::string::npos) << c.args << "\n" << out;
    }
}

}  // namespace
}  // namespace quillon

/*
 * Builds the on-disk and in-process state that scan tests run against, and records what the
 * scanned code does with it. Content builders generate media, encode a block-info file and pass it
 * to Finish, which derives the paths and the hash from the content ID; the hash can then go to
 * MakePageFile to store chosen blocks of that content. Directory removal goes through wide
 * exact-name paths. The receiver and the log sink are filled from other threads' calls, so a mutex
 * guards their lists and readers get copies.
 */
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "blockinfo/bif_writer.h"
#include "storage/page_file.h"

namespace quillon {
namespace test {

namespace {

constexpr uint32_t kPieceBlock = 16384;

std::vector<uint8_t> Media(uint32_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    // A fixed generator modulo 2^32: the same size and seed give the same bytes on each run, so
    // content IDs are repeatable. Each byte is taken from bits 16 to 23, since the low bits of
    // such a generator repeat after short periods.
    uint32_t x = seed * 2654435761u + 12345;
    for (uint8_t &b : bytes) {
        x = x * 1103515245u + 12345;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

Content Finish(const std::string &root, const std::string &id, const std::vector<uint8_t> &file, const char *fileName,
               uint32_t blocks)
{
    Content c;
    c.id = id;
    // The binary hash is parsed back from the ID text, so the directory name and the hash cannot
    // disagree.
    const CSha1Hash h(id);
    std::memcpy(c.hash.data(), h.Bytes(), c.hash.size());
    c.dir = root + "\\" + id;
    c.bif = c.dir + "\\" + fileName;
    c.blocks = blocks;
    WriteFileAt(c.bif, std::string(file.begin(), file.end()));
    return c;
}

}  // namespace

void WriteFileAt(const std::string &path, const std::string &bytes)
{
    // Creates one level only: for root\id\bif.bif it makes root\id, and root must exist already.
    // The result is ignored because the directory may be there; a real failure shows up when the
    // file is opened. A failed ASSERT leaves just this helper, so Finish still returns its
    // Content.
    CreateDirectoryA(path.substr(0, path.rfind('\\')).c_str(), nullptr);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << path;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr));
    CloseHandle(h);
}

bool PathExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Wide(const std::string &ansi)
{
    // The count includes the terminator: "ab" gives 3, and the string is cut to 2 below. A count
    // of 1 is empty input and 0 a failed conversion.
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
    if (n <= 1)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

std::string ReadFileBytes(const std::string &path)
{
    return ReadFileBytes(Wide(path));
}

std::string ReadFileBytes(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened, one that cannot be read and an empty one all give an empty
    // string; callers that must tell them apart need PathExists too.
    if (h == INVALID_HANDLE_VALUE)
        return std::string();
    std::string bytes(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    if (!bytes.empty() && !ReadFile(h, &bytes[0], DWORD(bytes.size()), &got, nullptr))
        got = 0;
    CloseHandle(h);
    bytes.resize(got);
    return bytes;
}

Content MakeContent(const std::string &root, uint32_t blocks, uint32_t seed, const char *fileName)
{
    const std::vector<uint8_t> media = Media(blocks * kPieceBlock, seed);
    BifWriteOptions options;
    options.blockSize = kPieceBlock;
    std::vector<uint8_t> file;
    std::string id, error;
    EXPECT_TRUE(BuildBifFile(media.data(), uint32_t(media.size()), options, file, id, &error)) << error;
    return Finish(root, id, file, fileName, blocks);
}

Content MakeEmptyContent(const std::string &root, uint32_t seed)
{
    // A one-byte media file's body, then rewritten to declare size 0 and no
    // blocks; the body hash and CRC are made anew.
    const std::vector<uint8_t> media = Media(1, seed);
    BifMediaDigest digest;
    CBifDigestBuilder builder(1, kPieceBlock);
    EXPECT_TRUE(builder.AddBlock(media.data(), 1));
    CSha1Hash whole;
    // Only the low byte of seed enters the hash, so seeds 1 and 257 set the same bytes here.
    whole.Bytes()[0] = uint8_t(seed);
    whole.Bytes()[1] = 0xE7;
    EXPECT_TRUE(builder.Finish(whole, digest));
    BifWriteOptions options;
    options.blockSize = kPieceBlock;
    std::vector<uint8_t> body, file;
    EXPECT_TRUE(EncodeBifBody(digest, options, body));
    // Both fields are patched in the encoded body, so this must come before the CRC update and the
    // assembly, which work on the final bytes.
    std::memset(&body[60], 0, 4);  // media file size
    std::memset(&body[86], 0, 2);  // block count
    UpdateBifBodyCrc(body);
    EXPECT_TRUE(AssembleBifFile("", body, file));
    return Finish(root, ContentIdOf(whole), file, "bif.bif", 0);
}

StoredContent::StoredContent(const Hash20 &fileHash, uint32_t recordBlockCount)
    : FakeContent(0, 10 * kBlockDataSize), m_blockCount(recordBlockCount)
{
    hash = fileHash;
}

void MakePageFile(const std::string &path, const std::vector<StoredBlocks> &contents)
{
    DeleteFileA(path.c_str());  // one a crashed run may have left
    ASSERT_FALSE(PathExists(path)) << "an old page file is still in use";
    CPageFileSave pageFile(path);
    pageFile.SetFreeBytes(30ull << 20);
    ASSERT_TRUE(pageFile.Open(true).Opened());
    for (const StoredBlocks &s : contents) {
        const StoredContent c(s.hash, s.recordBlockCount);
        for (uint32_t b : s.blocks)
            ASSERT_TRUE(Store(pageFile, c, b, c.Block(b)).Written());
    }
}

TreeDir::TreeDir(const std::string &name)
{
    // The process ID keeps test programs running at the same time apart; the removal that follows
    // clears a leftover tree of the same name.
    m_path = ProgramDir() + "\\tree_" + name + "_" + std::to_string(GetCurrentProcessId());
    RemoveTree(m_path);
    CreateDirectoryA(m_path.c_str(), nullptr);
}

TreeDir::~TreeDir()
{
    RemoveTree(m_path);
}

namespace {

// The exact-name form of a full path: the path rules are not applied to it.
std::string Raw(const std::string &fullPath)
{
    return "\\\\?\\" + fullPath;
}

// Walks wide, so that names the ANSI code page lacks are removed too.
void RemoveRaw(const std::wstring &dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((L"\\\\?\\" + dir + L"\\*").c_str(), &fd);
    if (f != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveRaw(dir + L"\\" + name);
            else
                DeleteFileW((L"\\\\?\\" + dir + L"\\" + name).c_str());
        } while (FindNextFileW(f, &fd));
        // The search handle keeps the directory in use, so it is closed before the removal below,
        // which works only on an empty directory.
        FindClose(f);
    }
    RemoveDirectoryW((L"\\\\?\\" + dir).c_str());
}

}  // namespace

void RemoveTree(const std::string &dir)
{
    // An empty or unconvertible path stops here, before it could become a search pattern that
    // names no directory.
    const std::wstring wide = Wide(dir);
    if (!wide.empty())
        RemoveRaw(wide);
}

bool CreateRawDirectory(const std::string &fullPath)
{
    return CreateDirectoryA(Raw(fullPath).c_str(), nullptr) != 0;
}

HoldingReceiver::HoldingReceiver()
{
    m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, &HoldingReceiver::Loop, this, 0, &m_id);
    EXPECT_NE(nullptr, m_thread);
    // Once the constructor is done the thread has its message queue, so Id() can be posted to at
    // once.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_ready, 10000));
}

HoldingReceiver::~HoldingReceiver()
{
    // WM_QUIT makes GetMessageA return 0 and ends the loop. The thread is waited for before the
    // handles it signals are closed and the list it fills is read without the lock.
    PostThreadMessageA(m_id, WM_QUIT, 0, 0);
    WaitForSingleObject(m_thread, 10000);
    CloseHandle(m_thread);
    CloseHandle(m_ready);
    CloseHandle(m_arrived);
    for (const Block &b : m_blocks)
        HeapFree(GetProcessHeap(), 0, reinterpret_cast<void *>(b.address));
}

DWORD WINAPI HoldingReceiver::Loop(void *self)
{
    HoldingReceiver *r = static_cast<HoldingReceiver *>(self);
    MSG msg;
    // This call makes the system create the thread's message queue; a PostThreadMessage sent
    // before that would fail.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(r->m_ready);
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != WM_LOCALBITSETCHECKCOMPLETE || msg.wParam == 0)
            continue;
        // The block must come from the process heap, as its size is asked there and the destructor
        // frees it there. When HeapSize fails, the entry is kept with no bytes.
        Block b{msg.wParam, msg.lParam, HeapSize(GetProcessHeap(), 0, reinterpret_cast<void *>(msg.wParam)), {}};
        if (b.heapSize != SIZE_T(-1)) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(msg.wParam);
            b.bytes.assign(p, p + b.heapSize);
        }
        {
            std::lock_guard<std::mutex> lock(r->m_mutex);
            r->m_blocks.push_back(std::move(b));
        }
        // Signalled after the push, so a woken WaitFor finds the block in the list.
        SetEvent(r->m_arrived);
    }
    return 0;
}

std::vector<HoldingReceiver::Block> HoldingReceiver::WaitFor(size_t n, DWORD limit)
{
    const DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_blocks.size() >= n)
                return m_blocks;
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. Two quick blocks may leave one signal, so the list size decides, not the number
        // of wakes. With a limit of 1000 and a wake at 300, the next wait is at most 700. On
        // timeout the result may hold fewer than n blocks.
        const DWORD spent = GetTickCount() - start;
        if (spent >= limit || WaitForSingleObject(m_arrived, limit - spent) != WAIT_OBJECT_0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_blocks;
        }
    }
}

void RecordingSink::LogV(const char *tag, const char *format, va_list args)
{
    char line[1024];
    // Longer lines are cut to 1023 characters.
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Line and tag are added under one lock, so equal indexes belong together.
    m_lines.push_back(line);
    m_tags.push_back(tag);
}

std::vector<std::string> RecordingSink::Lines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> RecordingSink::Tags()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tags;
}

}  // namespace test
}  // namespace quillon

#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "blockinfo/crc32.h"
#include "blockinfo/sampled_hash.h"
#include "storage/page_file_check.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"

namespace quillon {
namespace test {

std::string ProgramDir()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path);
    return p.substr(0, p.find_last_of('\\'));
}

// The process id keeps test programs that run at the same time out of each other's directories. A
// directory that exists already is used as it is.
ScratchDir::ScratchDir(const std::string &name)
{
    m_path = ProgramDir() + "\\scratch_" + name + "_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA((ProgramDir()).c_str(), nullptr);
    CreateDirectoryA(m_path.c_str(), nullptr);
}

ScratchDir::~ScratchDir()
{
    // A worker process that a test ended may hold its files for a moment after
    // it is gone (the system closes its handles behind its exit): tried again
    // for up to five seconds, so that no scratch directory stays behind.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Only plain files are deleted. A subdirectory would make RemoveDirectoryA fail on each
        // attempt until the tries run out.
        WIN32_FIND_DATAA fd;
        HANDLE f = FindFirstFileA((m_path + "\\*").c_str(), &fd);
        if (f != INVALID_HANDLE_VALUE) {
            do {
                if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileA((m_path + "\\" + fd.cFileName).c_str());
            } while (FindNextFileA(f, &fd));
            FindClose(f);
        }
        if (RemoveDirectoryA(m_path.c_str()) || GetFileAttributesA(m_path.c_str()) == INVALID_FILE_ATTRIBUTES)
            return;
        Sleep(100);
    }
}

// A missing key gives an empty string. A file name without a path is looked up in the Windows
// directory, which is why ScopedIniValue builds its path there.
std::string ReadIni(const char *file, const char *section, const char *key)
{
    char value[MAX_PATH] = {};
    GetPrivateProfileStringA(section, key, "", value, sizeof value, file);
    return value;
}

ScopedIniValue::ScopedIniValue(const char *file, const char *section, const char *key, const char *value)
    : m_file(file), m_section(section), m_key(key)
{
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    m_path = std::string(windows) + "\\" + file;
    // This has to be found out before Set, because writing a value creates the file.
    m_fileExisted = GetFileAttributesA(m_path.c_str()) != INVALID_FILE_ATTRIBUTES;
    char old[MAX_PATH] = {};
    // The default is a text no real setting would hold, so a missing key can be told from an empty
    // one. The literal is split because a hex escape takes in all hex digits after it: unsplit,
    // the a and b of the word would become part of the escape.
    GetPrivateProfileStringA(section, key,
                             "\x01"
                             "absent",
                             old, sizeof old, file);
    m_hadValue = std::strcmp(old, "\x01"
                                  "absent") != 0;
    m_old = old;
    Set(value);
}

void ScopedIniValue::Set(const char *value)
{
    WritePrivateProfileStringA(m_section.c_str(), m_key.c_str(), value, m_file.c_str());
}

ScopedIniValue::~ScopedIniValue()
{
    // A null value deletes the key, which is the right way back if there was none before.
    WritePrivateProfileStringA(m_section.c_str(), m_key.c_str(), m_hadValue ? m_old.c_str() : nullptr, m_file.c_str());
    if (m_hadValue)
        return;
    // A section this left empty goes, and so does a file it created.
    char buffer[4096];
    if (GetPrivateProfileSectionA(m_section.c_str(), buffer, sizeof buffer, m_file.c_str()) == 0)
        WritePrivateProfileStringA(m_section.c_str(), nullptr, nullptr, m_file.c_str());
    if (!m_fileExisted && GetPrivateProfileSectionNamesA(buffer, sizeof buffer, m_file.c_str()) == 0) {
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, m_file.c_str());  // flush the cached copy
        DeleteFileA(m_path.c_str());
    }
}

FakeContent::FakeContent(uint8_t id, uint32_t mediaFileSize) : mediaSize(mediaFileSize)
{
    // The hash depends on the id alone: id 1 gives 31, 32, 33 and so on. As 31 is odd, no two ids
    // share a first byte, even where the product wraps at 256.
    for (size_t i = 0; i < hash.size(); ++i)
        hash[i] = uint8_t(id * 31 + i);
}

bool FakeContent::DeclaredBlockCrc(uint32_t b, uint32_t &crc) const
{
    auto it = crcs.find(b);
    if (it == crcs.end())
        return false;
    crc = it->second;
    return true;
}

bool FakeContent::ExpectedBlockHashText(uint32_t b, std::string &text) const
{
    auto it = hashTexts.find(b);
    if (it == hashTexts.end())
        return false;
    text = it->second;
    return true;
}

std::vector<uint8_t> FakeContent::Block(uint32_t b) const
{
    const uint32_t last = mediaSize / kBlockDataSize;
    // The last block holds the remainder: 5000000 bytes give blocks 0 and 1 in full and 805696
    // bytes for block 2. If the size is a multiple of the block size, the block after the last
    // full one is empty.
    const uint32_t size = b < last ? kBlockDataSize : mediaSize % kBlockDataSize;
    std::vector<uint8_t> bytes(size);
    // Seeded from the hash and the block number, so another process can build the same bytes and
    // compare. The added 1 matters for hash byte 0 and block 0, since the shifts below would never
    // leave 0.
    uint32_t x = uint32_t(hash[0]) * 2654435761u + b * 40503u + 1;
    for (uint32_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = uint8_t(x);
    }
    return bytes;
}

void FakeContent::DeclareChecks(uint32_t b, bool withCrc)
{
    const std::vector<uint8_t> bytes = Block(b);
    std::string text;
    ComputeBufferHash(bytes.data(), uint32_t(bytes.size()), text);
    hashTexts[b] = text;
    if (withCrc)
        crcs[b] = CCrc32().Compute(bytes.data(), uint32_t(bytes.size()));
}

// Nothing here checks that bytes belong to block b, so tests can build a request that does not fit
// on purpose.
BlockStoreRequest RequestFor(const FakeContent &c, uint32_t b, const std::vector<uint8_t> &bytes)
{
    const SlotHeader slot = MakeSlotHeader(uint32_t(std::time(nullptr)), Hash20{}, c.hash, b, c.mediaSize);
    return MakeBlockStoreRequest(slot, bytes.data(), uint32_t(bytes.size()));
}

StoreResult Store(CPageFileSave &pageFile, const FakeContent &c, uint32_t b, const std::vector<uint8_t> &bytes)
{
    const BlockStoreRequest r = RequestFor(c, b, bytes);
    return pageFile.StoreBlock(c, b, &r, sizeof r);
}

namespace {
HANDLE OpenRaw(const std::string &path, bool write)
{
    // Sharing for read and write lets this open succeed while a page file object has the same file
    // open for writing.
    return CreateFileA(path.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0), FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

std::vector<uint8_t> ReadRaw(const std::string &path, uint32_t offset, uint32_t length)
{
    std::vector<uint8_t> bytes(length);
    HANDLE f = OpenRaw(path, false);
    // An ASSERT cannot be used in a function that returns a value, so a failed open is only
    // recorded and the code runs on.
    EXPECT_NE(INVALID_HANDLE_VALUE, f) << path;
    OVERLAPPED at = {};
    // On a handle opened without overlapped I/O this only supplies the position; the read still
    // finishes before the call returns.
    at.Offset = offset;
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(f, bytes.data(), length, &got, &at));
    // A read that runs over the end of the file gives a shorter vector, so callers that compare
    // contents see the difference.
    bytes.resize(got);
    CloseHandle(f);
    return bytes;
}

void WriteRaw(const std::string &path, uint32_t offset, const std::vector<uint8_t> &bytes)
{
    HANDLE f = OpenRaw(path, true);
    ASSERT_NE(INVALID_HANDLE_VALUE, f) << path;
    OVERLAPPED at = {};
    at.Offset = offset;
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(f, bytes.data(), DWORD(bytes.size()), &put, &at));
    CloseHandle(f);
}

// Windows refuses to shorten a file while a view of it is mapped, so page file objects must be
// gone first.
void SetRawSize(const std::string &path, uint32_t size)
{
    HANDLE f = OpenRaw(path, true);
    ASSERT_NE(INVALID_HANDLE_VALUE, f) << path;
    LARGE_INTEGER to;
    to.QuadPart = size;
    EXPECT_TRUE(SetFilePointerEx(f, to, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(f));
    CloseHandle(f);
}

uint64_t RawSize(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a))
        return 0;
    return (uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

PageFileHeader ReadRawHeader(const std::string &path)
{
    const std::vector<uint8_t> raw = ReadRaw(path, 0, kPageFileHeaderSize);
    PageFileHeader h;
    EXPECT_TRUE(DecodePageFileHeader(raw.data(), raw.size(), h));
    return h;
}

void WriteRawHeader(const std::string &path, PageFileHeader h)
{
    std::vector<uint8_t> raw(kPageFileHeaderSize);
    // Encoded twice: the CRC is taken from the encoded bytes and then has to be put into them. The
    // caller's copy of the header keeps its old CRC.
    EncodePageFileHeader(h, raw.data());
    h.crc = PageFileHeaderCrc(raw.data());
    EncodePageFileHeader(h, raw.data());
    WriteRaw(path, 0, raw);
}

std::vector<FileIndexRecord> ReadRawRecords(const std::string &path)
{
    const PageFileHeader h = ReadRawHeader(path);
    std::vector<FileIndexRecord> records;
    const uint32_t inUse = HeaderLayoutValid(h) ? IndexBytesInUse(h) : 0;
    if (inUse) {
        const std::vector<uint8_t> area = ReadRaw(path, h.indexStart, inUse);
        // Unsound records are left out here, so the result can be shorter than the header's count.
        // A header with an invalid layout gives no records at all.
        DecodeIndexArea(h, area.data(), area.size(), records);
    }
    return records;
}

NoticeReceiver::NoticeReceiver()
{
    InitializeCriticalSection(&m_cs);
    m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The lock and both events must exist before the thread starts, as it uses them at once.
    // Waiting for m_ready matters because a message posted to a thread without a queue is lost.
    m_thread = CreateThread(nullptr, 0, Loop, this, 0, &m_threadId);
    WaitForSingleObject(m_ready, 10000);
}

NoticeReceiver::~NoticeReceiver()
{
    // WM_QUIT ends the loop. The thread must have finished before the events and the lock it uses
    // are destroyed.
    PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(m_thread, 10000);
    CloseHandle(m_thread);
    CloseHandle(m_ready);
    CloseHandle(m_arrived);
    DeleteCriticalSection(&m_cs);
}

DWORD WINAPI NoticeReceiver::Loop(void *p)
{
    auto *self = static_cast<NoticeReceiver *>(p);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists from here on
    SetEvent(self->m_ready);
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != QUILLON_MSG_BLOCK_DROPPED || !msg.wParam)
            continue;
        // The message carries a heap block that now belongs to this thread: it is copied under the
        // lock, then freed. The event is set last, so a woken waiter finds the entry.
        auto *entry = reinterpret_cast<DroppedBlockEntry *>(msg.wParam);
        EnterCriticalSection(&self->m_cs);
        self->m_entries.push_back(*entry);
        LeaveCriticalSection(&self->m_cs);
        HeapFree(GetProcessHeap(), 0, entry);
        SetEvent(self->m_arrived);
    }
    return 0;
}

// Returns everything received so far once there are n entries or the limit has passed, so callers
// must check the size. Entries are never removed, and a second call counts the earlier ones too.
std::vector<DroppedBlockEntry> NoticeReceiver::WaitFor(size_t n, DWORD limit)
{
    const DWORD start = GetTickCount();
    for (;;) {
        EnterCriticalSection(&m_cs);
        std::vector<DroppedBlockEntry> copy = m_entries;
        LeaveCriticalSection(&m_cs);
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        const DWORD spent = GetTickCount() - start;
        if (copy.size() >= n || spent >= limit)
            return copy;
        // Several arrivals may set the event just once, so the loop counts entries again after
        // each wake. The remaining time is at least 1 ms here, because spent is below limit.
        WaitForSingleObject(m_arrived, limit - spent);
    }
}

}  // namespace test
}  // namespace quillon

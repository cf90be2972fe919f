#pragma once
// Fixtures for the page file tests: a scratch directory inside the build tree,
// INI values that are put back afterwards, a content with made-up block-info
// values, block bytes, raw file patching, and a thread that stands in for the
// relay and collects 0x40D notices.
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quillon.h"
#include "storage/page_file.h"
#include "storage/page_file_layout.h"
#include "storage/stored_content.h"

namespace quillon {
namespace test {

// A fresh directory next to the test program, emptied and removed at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &name);
    ~ScratchDir();
    const std::string &Path() const { return m_path; }
    std::string File(const std::string &name) const { return m_path + "\\" + name; }
    std::string PageFile() const { return File("lmrds.pgf"); }

private:
    std::string m_path;
};

// Directory of the running test program, without a trailing backslash.
std::string ProgramDir();

// Sets (or, with null, deletes) an INI key for the object's lifetime; the old
// value, or its absence, is put back by the destructor, which also removes a
// section this left empty and a file it created.
class ScopedIniValue {
public:
    ScopedIniValue(const char *file, const char *section, const char *key, const char *value);
    ~ScopedIniValue();
    void Set(const char *value);

private:
    std::string m_file, m_section, m_key, m_old, m_path;
    bool m_hadValue = false;
    bool m_fileExisted = false;
};

std::string ReadIni(const char *file, const char *section, const char *key);

// Points "pgfpath" at a directory for the fixture's lifetime.
class ScopedPgfPath : public ScopedIniValue {
public:
    explicit ScopedPgfPath(const std::string &dir) : ScopedIniValue("lmnetwork.ini", "vodnet", "pgfpath", dir.c_str())
    {
    }
};

class FakeContent : public CStoredContent {
public:
    FakeContent(uint8_t id, uint32_t mediaFileSize);
    Hash20 FileHash() const override { return hash; }
    std::string HeaderText() const override { return header; }
    uint32_t BlockCount() const override { return (mediaSize + kBlockDataSize - 1) / kBlockDataSize; }
    uint32_t MediaFileSize() const override { return mediaSize; }
    uint32_t BlockSize() const override { return kBlockDataSize; }
    uint32_t ReaderKind() const override { return readerKind; }
    bool DeclaredBlockCrc(uint32_t b, uint32_t &crc) const override;
    bool ExpectedBlockHashText(uint32_t b, std::string &text) const override;

    // Bytes of block b: a pattern of this content and block.
    std::vector<uint8_t> Block(uint32_t b) const;
    // Records the block's real hash text (and CRC when withCrc) as the
    // block-info file would.
    void DeclareChecks(uint32_t b, bool withCrc);

    Hash20 hash{};
    uint32_t mediaSize;
    uint32_t readerKind = 2;
    std::string header = "test header";
    std::map<uint32_t, uint32_t> crcs;
    std::map<uint32_t, std::string> hashTexts;
};

// The request the write path builds for block b with these bytes.
BlockStoreRequest RequestFor(const FakeContent &c, uint32_t b, const std::vector<uint8_t> &bytes);
StoreResult Store(CPageFileSave &pageFile, const FakeContent &c, uint32_t b, const std::vector<uint8_t> &bytes);

// Raw access to a file, bypassing the page file code.
std::vector<uint8_t> ReadRaw(const std::string &path, uint32_t offset, uint32_t length);
void WriteRaw(const std::string &path, uint32_t offset, const std::vector<uint8_t> &bytes);
void SetRawSize(const std::string &path, uint32_t size);
uint64_t RawSize(const std::string &path);
PageFileHeader ReadRawHeader(const std::string &path);
// Writes the header with a freshly computed CRC.
void WriteRawHeader(const std::string &path, PageFileHeader h);
std::vector<FileIndexRecord> ReadRawRecords(const std::string &path);

// A thread with a message loop that collects DroppedBlockEntry notices.
class NoticeReceiver {
public:
    NoticeReceiver();
    ~NoticeReceiver();
    DWORD ThreadId() const { return m_threadId; }
    // Waits until at least n entries arrived (limit in ms); the entries so far.
    std::vector<DroppedBlockEntry> WaitFor(size_t n, DWORD limit);

private:
    static DWORD WINAPI Loop(void *self);
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    HANDLE m_ready = nullptr;
    HANDLE m_arrived = nullptr;
    CRITICAL_SECTION m_cs;
    std::vector<DroppedBlockEntry> m_entries;
};

}  // namespace test
}  // namespace quillon

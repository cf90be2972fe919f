#pragma once
// Fixtures for the local scan tests: a root directory of content directories
// made with the block-info writer, a small page file holding chosen blocks of
// chosen contents, a log sink that records lines, and tree removal that also
// copes with names the path rules would rewrite (".. ").
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "diag/log_sink.h"
#include "storage/page_file_layout.h"
#include "storage_test_support.h"

namespace quillon {
namespace test {

// One content directory under a root: root\<content ID>\<file name>.
struct Content {
    std::string id;   // lower-cased content ID
    Hash20 hash{};    // whole-file hash
    std::string dir;  // root\<id>
    std::string bif;  // the block-info file's path
    uint32_t blocks = 0;
};

// A loadable block-info file for generated media of `blocks` blocks of 16 KiB
// (seed makes the media, and so the content, distinct). fileName is the block-
// info file's name in the content directory.
Content MakeContent(const std::string &root, uint32_t blocks, uint32_t seed, const char *fileName = "bif.bif");
// A loadable block-info file that declares an empty media file and no blocks.
Content MakeEmptyContent(const std::string &root, uint32_t seed);
// Writes bytes to path, creating the directory that holds it.
void WriteFileAt(const std::string &path, const std::string &bytes);
bool PathExists(const std::string &path);
std::string ReadFileBytes(const std::string &path);
std::string ReadFileBytes(const std::wstring &path);
// ANSI text widened with the code page (empty when it does not widen).
std::wstring Wide(const std::string &ansi);

// A content of the page file: the media file of hash with blockCount blocks as
// its record records it (0: the record does not know).
class StoredContent : public FakeContent {
public:
    StoredContent(const Hash20 &fileHash, uint32_t recordBlockCount);
    uint32_t BlockCount() const override { return m_blockCount; }

private:
    uint32_t m_blockCount;
};

struct StoredBlocks {
    Hash20 hash;
    uint32_t recordBlockCount;
    std::vector<uint32_t> blocks;
};
// Creates a small page file (7 slots) at path holding the given blocks.
void MakePageFile(const std::string &path, const std::vector<StoredBlocks> &contents);

// A directory of the test's own under the program directory, removed with
// everything below it at the end.
class TreeDir {
public:
    explicit TreeDir(const std::string &name);
    ~TreeDir();
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};
void RemoveTree(const std::string &dir);
// Creates a directory by its exact name (no path rules applied).
bool CreateRawDirectory(const std::string &fullPath);

// A receiver thread that keeps every 0x40C block it gets until it is destroyed,
// so that two blocks alive at once must be two allocations.
class HoldingReceiver {
public:
    struct Block {
        WPARAM address;
        LPARAM count;
        SIZE_T heapSize;
        std::vector<uint8_t> bytes;
    };
    HoldingReceiver();
    ~HoldingReceiver();  // frees the blocks
    DWORD Id() const { return m_id; }
    // Waits up to limit ms for n blocks; the blocks so far.
    std::vector<Block> WaitFor(size_t n, DWORD limit);

private:
    static DWORD WINAPI Loop(void *self);
    HANDLE m_thread = nullptr;
    HANDLE m_ready = nullptr;
    HANDLE m_arrived = nullptr;  // auto-reset: set on each block
    DWORD m_id = 0;
    std::mutex m_mutex;
    std::vector<Block> m_blocks;
};

// Records every line logged to it.
class RecordingSink : public CLogSink {
public:
    bool LogEnabled() const override { return true; }
    void LogV(const char *tag, const char *format, va_list args) override;
    std::vector<std::string> Lines();
    std::vector<std::string> Tags();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines, m_tags;
};

}  // namespace test
}  // namespace quillon

#include "scan/local_scan.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <new>

#include "blockinfo/file_piece_info.h"
#include "blockinfo/sha1_hash.h"
#include "diag/ansi_text.h"
#include "diag/global_log.h"
#include "diag/log_sink.h"
#include "quillon.h"
#include "scan/bitset_entry.h"
#include "scan/dir_walk.h"
#include "scan/page_file_presence.h"
#include "scan/path_scope.h"
#include "scan/scan_texts.h"
#include "storage/page_file_set.h"

namespace quillon {

namespace {

// root + "\" + base32 text of the hash + "\bif.bif".
std::wstring BifPathOf(const std::wstring &root, const Hash20 &fileHash)
{
    const std::string id = CSha1Hash(fileHash.data()).ToBase32();
    return root + L"\\" + std::wstring(id.begin(), id.end()) + L"\\bif.bif";
}

// The block-info path as the entry's ANSI field holds it: the path itself when
// the code page holds every character, else its short form when that has a
// short name for each part the code page lacks; false when neither does.
bool EntryPathOf(const std::wstring &path, std::string &out)
{
    if (NarrowExactAnsi(path, out))
        return true;
    wchar_t shortForm[MAX_PATH];
    const DWORD n = GetShortPathNameW(path.c_str(), shortForm, MAX_PATH);
    return n != 0 && n < MAX_PATH && NarrowExactAnsi(std::wstring(shortForm, n), out);
}

}  // namespace

CLocalFileBlockBit::CLocalFileBlockBit(CPageFileSet &pageFiles) : m_pageFiles(pageFiles)
{
    WriteGlobalLog("GloableVer", " CLocalFileBlockBit");
}

CLocalFileBlockBit::~CLocalFileBlockBit()
{
    StopScan();
    FreeResult();
}

void CLocalFileBlockBit::SetNoticeSink(INoticeSink *sink)
{
    CLockGuard guard(m_settingsLock);
    m_sink = sink;
}

INoticeSink *CLocalFileBlockBit::NoticeSink()
{
    CLockGuard guard(m_settingsLock);
    return m_sink;
}

void CLocalFileBlockBit::SetRootDir(const char *root)
{
    std::wstring wide;
    const Result<bool> widened = root != nullptr ? WidenAnsi(root, wide) : Result<bool>(false);
    if (!widened.Ok() || !widened.Value())
        wide.clear();
    SetRootDirW(wide.c_str());
}

void CLocalFileBlockBit::SetRootDirW(const wchar_t *root)
{
    CLockGuard guard(m_settingsLock);
    try {
        m_rootDir = root != nullptr ? root : L"";
    } catch (const std::bad_alloc &) {
        m_rootDir.clear();  // no root: the scan does nothing
    }
}

std::wstring CLocalFileBlockBit::RootDir()
{
    CLockGuard guard(m_settingsLock);
    return m_rootDir;
}

void CLocalFileBlockBit::SetLogObject(CLogSink *sink)
{
    CLockGuard guard(m_logLock);  // waits for a line being written to the old sink
    m_log = sink;
}

void CLocalFileBlockBit::LogLine(const char *format, ...)
{
    CLockGuard guard(m_logLock);
    if (m_log == nullptr || !m_log->LogEnabled())
        return;
    va_list args;
    va_start(args, format);
    m_log->LogV(kLocalScanTag, format, args);
    va_end(args);
}

void CLocalFileBlockBit::StopScan()
{
    RequestStop();
    Stop(nullptr, kStopLimit);
}

void CLocalFileBlockBit::FreeResult()
{
    if (m_resultBlock != nullptr)
        HeapFree(GetProcessHeap(), 0, m_resultBlock);
    m_resultBlock = nullptr;
    m_entryCount = 0;
}

DWORD CLocalFileBlockBit::Run()
{
    try {
        Scan();
    } catch (...) {
        // Out of memory part-way: what was not done stays undone.
    }
    FreeResult();  // still held only when it was not posted
    m_records.clear();
    return 0;
}

void CLocalFileBlockBit::Scan()
{
    LogLine("%s", kLogScanBeforeCheck);
    // An earlier run's block belongs to its receiver; this run starts afresh.
    m_resultBlock = nullptr;
    m_entryCount = 0;
    if (RootDir().empty() || NoticeSink() == nullptr) {
        LogLine("%s", kLogScanNotConfigured);
        return;
    }
    CheckPageFileBmp();
    if (m_runRoot.empty())
        return;

    LogLine("%s", kLogScanBeforeDelete);
    // A page file that exists but did not load, or whose index could not be
    // read, may hold every content's blocks.
    if (m_indexUnreadable) {
        // CheckPageFileBmp logged which file.
    } else if (!m_pageFilesLoaded && AnyPageFileExists()) {
        LogLine("%s", kLogScanPageFileUnusable);
    } else {
        const CPathScope rootScope(m_runRoot);
        if (rootScope.Valid())
            DeleteOrphanDirectories(rootScope);
    }
    PostResult();
}

bool CLocalFileBlockBit::CheckPageFileBmp()
{
    m_records.clear();
    m_pageFilesLoaded = false;
    m_indexUnreadable = false;
    m_runRoot = RootDir();
    FreeResult();

    const StoredContents stored = m_pageFiles.ReloadStoredContents();
    if (!stored.loaded)
        return false;
    m_pageFilesLoaded = true;
    // An index not read, or not copied, may hold any content's blocks.
    m_indexUnreadable = !stored.complete;
    if (m_indexUnreadable)
        LogLine(kLogScanIndexUnreadable, stored.unreadablePath.c_str());
    m_records.reserve(stored.records.size());
    for (const FileIndexRecord &r : stored.records)
        m_records.push_back(CollectedRecord{r.fileHash, r.blockSet, r.blockCount});
    if (m_records.empty())
        return false;

    // At most 441 records a page file: the product is far from overflowing.
    const SIZE_T size = m_records.size() * sizeof(LocalBitsetEntry);
    m_resultBlock = static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (m_resultBlock == nullptr) {
        LogLine(kLogScanNoMemory, unsigned(m_records.size()));
        return true;
    }
    DWORD k = 0;
    for (const CollectedRecord &r : m_records) {
        const std::wstring wide = BifPathOf(m_runRoot, r.fileHash);
        std::string path;
        if (!EntryPathOf(wide, path) || !FitsEntryPath(path)) {
            LogLine(kLogScanPathTooLong, LogText(wide).c_str());
            continue;
        }
        uint32_t blockCount = r.blockCount;
        if (blockCount == 0) {
            CFilePieceInfo info;
            if (info.LoadBifFileW(wide.c_str()))
                blockCount = info.BlockCount();
        }
        if (EncodeLocalBitsetEntry(r.fileHash.data(), r.blockSet.words.data(), blockCount, path,
                                   m_resultBlock + k * sizeof(LocalBitsetEntry)))
            ++k;
    }
    m_entryCount = k;
    return true;
}

bool CLocalFileBlockBit::HasRecord(const Hash20 &fileHash) const
{
    for (const CollectedRecord &r : m_records)
        if (r.fileHash == fileHash)
            return true;
    return false;
}

void CLocalFileBlockBit::DeleteOrphanDirectories(const CPathScope &rootScope)
{
    std::vector<std::wstring> bifPaths;
    CollectFilesByExt(m_runRoot.c_str(), L".bif", 1, bifPaths);
    for (const std::wstring &path : bifPaths) {
        if (StopRequested())
            return;
        CFilePieceInfo info;
        if (!info.LoadBifFileW(path.c_str()))
            continue;
        // Every collected record counts, also those that gave no entry: their
        // blocks are stored all the same.
        Hash20 fileHash;
        std::copy(info.WholeFileHash().Bytes(), info.WholeFileHash().Bytes() + fileHash.size(), fileHash.begin());
        if (!HasRecord(fileHash))
            DeleteDirectory(rootScope, path);
    }
}

void CLocalFileBlockBit::DeleteDirectory(const CPathScope &rootScope, const std::wstring &bifPath)
{
    const size_t slash = bifPath.rfind(L'\\');
    if (slash == std::wstring::npos)
        return;
    const std::wstring dir = bifPath.substr(0, slash);
    // The block-info file must lie where the walk found it, in a directory
    // strictly inside the root.
    if (!rootScope.Contains(dir) || !rootScope.Contains(bifPath)) {
        LogLine(kLogScanOutsideRoot, LogText(dir).c_str());
        return;
    }
    LogLine(kLogScanDeleting, LogText(dir).c_str());
    const CPathScope dirScope(dir);
    std::vector<std::wstring> files;
    CollectFilesByExt(dir.c_str(), L".*", 1, files);
    for (const std::wstring &file : files)
        if (dirScope.Contains(file))
            DeleteFileW(file.c_str());
    // Fails, keeping the directory, while a subdirectory is left in it.
    RemoveDirectoryW(dir.c_str());
}

void CLocalFileBlockBit::PostResult()
{
    if (m_resultBlock == nullptr || m_entryCount == 0)
        return;  // an empty block is freed by Run
    // Read again: after Uninitial the sink is gone.
    INoticeSink *sink = NoticeSink();
    if (sink == nullptr || StopRequested())
        return;
    LogLine("%s", kLogScanBeforePost);
    if (sink->LocalScanDone(m_resultBlock, m_entryCount)) {
        m_resultBlock = nullptr;  // the host's now
        m_entryCount = 0;
        return;
    }
    LogLine(kLogScanPostFailed, GetLastError());  // the block stays ours: Run frees it
}

}  // namespace quillon

#include "scan/local_scan.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>

#include "blockinfo/file_piece_info.h"
#include "blockinfo/sha1_hash.h"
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
std::string BifPathOf(const std::string &root, const Hash20 &fileHash)
{
    return root + "\\" + CSha1Hash(fileHash.data()).ToBase32() + "\\bif.bif";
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
    CLockGuard guard(m_settingsLock);
    try {
        m_rootDir = root != nullptr ? root : "";
    } catch (...) {
        m_rootDir.clear();
    }
}

std::string CLocalFileBlockBit::RootDir()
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
    m_pageFiles.Unload();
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

    if (!m_pageFiles.LoadPageFiles())
        return false;
    m_pageFilesLoaded = true;
    std::string unreadable;
    {
        CLockGuard guard(m_pageFiles.Lock());
        for (const CPageFileSet::PageFileRef &pageFile : m_pageFiles.PageFiles()) {
            if (!pageFile)
                continue;
            if (!pageFile->IndexRead()) {
                m_indexUnreadable = true;
                unreadable = pageFile->Path();
            }
            for (const FileIndexRecord &r : pageFile->Records())
                m_records.push_back(CollectedRecord{r.fileHash, r.blockSet, r.blockCount});
        }
    }
    if (m_indexUnreadable)
        LogLine(kLogScanIndexUnreadable, unreadable.c_str());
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
        const std::string path = BifPathOf(m_runRoot, r.fileHash);
        if (!FitsEntryPath(path)) {
            LogLine(kLogScanPathTooLong, path.c_str());
            continue;
        }
        uint32_t blockCount = r.blockCount;
        if (blockCount == 0) {
            CFilePieceInfo info;
            if (info.LoadBifFile(path.c_str()))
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
    std::vector<std::string> bifPaths;
    CollectFilesByExt(m_runRoot.c_str(), ".bif", 1, bifPaths);
    for (const std::string &path : bifPaths) {
        if (StopRequested())
            return;
        CFilePieceInfo info;
        if (!info.LoadBifFile(path.c_str()))
            continue;
        // Every collected record counts, also those that gave no entry: their
        // blocks are stored all the same.
        Hash20 fileHash;
        std::copy(info.WholeFileHash().Bytes(), info.WholeFileHash().Bytes() + fileHash.size(), fileHash.begin());
        if (!HasRecord(fileHash))
            DeleteDirectory(rootScope, path);
    }
}

void CLocalFileBlockBit::DeleteDirectory(const CPathScope &rootScope, const std::string &bifPath)
{
    const size_t slash = bifPath.rfind('\\');
    if (slash == std::string::npos)
        return;
    const std::string dir = bifPath.substr(0, slash);
    // The block-info file must lie where the walk found it, in a directory
    // strictly inside the root.
    if (!rootScope.Contains(dir) || !rootScope.Contains(bifPath)) {
        LogLine(kLogScanOutsideRoot, dir.c_str());
        return;
    }
    LogLine(kLogScanDeleting, dir.c_str());
    const CPathScope dirScope(dir);
    std::vector<std::string> files;
    CollectFilesByExt(dir.c_str(), ".*", 1, files);
    for (const std::string &file : files)
        if (dirScope.Contains(file))
            DeleteFileA(file.c_str());
    // Fails, keeping the directory, while a subdirectory is left in it.
    RemoveDirectoryA(dir.c_str());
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

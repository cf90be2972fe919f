#pragma once
// CLocalFileBlockBit: the local scan. Each run reloads the page files, builds a
// LocalBitsetEntry for every media file with blocks stored in them, deletes the
// content directories under the root whose block-info file belongs to no media
// file of the page files, and hands the entries to the notice sink (the host
// owns the heap block from then on).
//
// Deletion is guarded: nothing is deleted when a page file exists but could not
// be loaded or its index could not be read, nothing outside the root (as the system resolves paths), and never
// the root itself. A run that starts before a root directory and a notice sink
// are set does nothing.
//
// Start (worker base) runs one scan on a new thread unless one is running.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "storage/page_file_layout.h"
#include "threads/lock.h"
#include "threads/notice_sink.h"
#include "threads/worker_thread.h"

namespace quillon {

class CLogSink;
class CPageFileSet;
class CPathScope;

class CLocalFileBlockBit : public CWorkerThread {
public:
    // A stop at unload waits this long for a running scan to reach its next
    // step (a step can wait for the write-protect event).
    static constexpr LONG kStopLimit = 100000;

    // pageFiles: the set the scan empties and reloads; it must outlive the scan
    // (it is not touched before a scan starts).
    explicit CLocalFileBlockBit(CPageFileSet &pageFiles);
    // Stops a running scan first.
    ~CLocalFileBlockBit() override;

    // Where results go (null: none; a run does nothing). The sink must outlive
    // every run that can still read it.
    void SetNoticeSink(INoticeSink *sink);
    INoticeSink *NoticeSink();
    // The root directory, kept as given: UTF-16, or ANSI text widened as the
    // system widens it (text that does not widen leaves no root).
    void SetRootDir(const char *root);
    void SetRootDirW(const wchar_t *root);
    std::wstring RootDir();
    // The sink of the scan's log lines (null: none). Returns only once no line
    // is being written to the old sink, so the caller may then delete it.
    void SetLogObject(CLogSink *sink);

    // Asks a running scan to stop at its next step and waits for it.
    void StopScan();

    // Reloads the page files, copies their per-file records and builds the
    // entries of the current run. True when at least one record was collected.
    bool CheckPageFileBmp();

    // Results of the last CheckPageFileBmp, for the thread body and tests.
    bool PageFilesLoaded() const { return m_pageFilesLoaded; }
    DWORD EntryCount() const { return m_entryCount; }
    const uint8_t *ResultBlock() const { return m_resultBlock; }

protected:
    DWORD Run() override;

private:
    // One page file record as the scan needs it.
    struct CollectedRecord {
        Hash20 fileHash;
        BitSet2048 blockSet;
        uint32_t blockCount;
    };

    void Scan();
    bool HasRecord(const Hash20 &fileHash) const;
    void DeleteOrphanDirectories(const CPathScope &rootScope);
    void DeleteDirectory(const CPathScope &rootScope, const std::wstring &bifPath);
    void PostResult();
    void FreeResult();
    void LogLine(const char *format, ...);

    INoticeSink *m_sink = nullptr;  // guarded by m_settingsLock
    std::wstring m_rootDir;
    DWORD m_entryCount = 0;
    uint8_t *m_resultBlock = nullptr;  // process heap; the sink's once taken
    std::vector<CollectedRecord> m_records;
    CLogSink *m_log = nullptr;  // guarded by m_logLock

    CPageFileSet &m_pageFiles;
    std::wstring m_runRoot;  // root of the running scan
    bool m_pageFilesLoaded = false;
    bool m_indexUnreadable = false;  // a loaded page file's index could not be read
    CLock m_settingsLock{kRankLeaf, "scan settings lock"};  // sink and root directory
    CLock m_logLock{kRankScanLog, "scan log lock"};         // held while a line is written
};

}  // namespace quillon

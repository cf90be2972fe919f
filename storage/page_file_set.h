#pragma once
// CPageFileSet: the process's front of the page file store. Finds, opens or
// creates the page file, stores verified blocks for the write path, reads stored
// blocks for the read path, and checks a stored block once before a download
// engine reads it back.
//
// Locks, outermost first: the machine-wide write-protect event, then the set's
// lock. Every store and read holds both; LoadPageFiles takes both itself (the
// event nests for a thread that holds it). Never call LoadPageFiles while
// holding the set's lock without the event.
#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <utility>

#include "storage/page_file.h"
#include "storage/stored_content.h"
#include "storage/write_protect_event.h"
#include "threads/lock.h"

namespace quillon {

class CPageFileSet {
public:
    using PageFileRef = std::shared_ptr<CPageFileSave>;

    // Opens or creates the write-protect event.
    CPageFileSet();
    ~CPageFileSet();
    CPageFileSet(const CPageFileSet &) = delete;
    CPageFileSet &operator=(const CPageFileSet &) = delete;

    // Finds and opens the page file, once: the one the named mapping maps when
    // any process has it; else the one in the "pgfpath" directory (drives are
    // not searched then); else the first "X:\lmrds.pgf" on a fixed drive, whose
    // directory is then recorded under "pgfpath". True when one is open.
    bool LoadPageFiles();

    // Stores block b (request of requestSize bytes) into the page file with the
    // highest write counter, creating the page file when there is none. The
    // result of StoreBlock, or 0xFFFFFFFF when the event was not obtained within
    // StoreWaitLimit() or the block was not stored.
    DWORD SaveBlock(const CStoredContent &content, uint32_t b, const BlockStoreRequest *request, uint32_t requestSize);

    // Reads n bytes from offset of startBlock, continuing at offset 0 of endBlock
    // (= startBlock + 1) when the range crosses the block's end. Count is n on
    // success, else 0. Waits for the event without limit.
    bool ReadRange(const CStoredContent &content, uint32_t startBlock, uint32_t offset, uint32_t endBlock,
                   uint32_t n, uint32_t &count, uint8_t *destination);

    // Reads length bytes at offset of stored block b through record. The slot
    // must hold that very block and the range must lie inside the block's bytes.
    // For a download engine (reader kind 1) a block not yet verified by this
    // process is checked first; a bad block is removed from the index and the
    // read fails.
    bool ReadStoredBlock(const PageFileRef &pageFile, const FileIndexRecord &record, uint32_t b, uint32_t offset,
                         uint32_t length, uint8_t *destination, const CStoredContent &content);

    PageFileRef FirstPageFile();

    // Thread that receives 0x40D (the relay); given to every page file.
    void SetNotifyThreadId(DWORD threadId);

    // For the local scan and the write path: the lock, the list (read under the
    // lock), and a reset to the unloaded state (list and verified set emptied).
    CLock &Lock() { return m_lock; }
    const std::list<PageFileRef> &PageFiles() const { return m_pageFiles; }
    bool Loaded() const { return m_loaded; }
    void Unload();
    bool IsVerified(const Hash20 &fileHash, uint32_t b);
    CWriteProtectEvent &WriteEvent() { return m_event; }

private:
    PageFileRef NewPageFile(const std::string &path);
    bool TryOpen(const PageFileRef &pageFile);
    bool ReadRangeOnce(const CStoredContent &content, uint32_t startBlock, uint32_t offset, uint32_t endBlock,
                       uint32_t n, uint8_t *destination);
    bool RefreshPageFiles();

    std::list<PageFileRef> m_pageFiles;
    bool m_loaded = false;
    CLock m_lock;
    std::set<std::pair<Hash20, uint32_t>> m_verified;
    CWriteProtectEvent m_event;
    DWORD m_notifyThreadId = 0;
};

}  // namespace quillon

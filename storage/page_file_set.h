#pragma once
// CPageFileSet: the process's front of the page file store. Finds, opens or
// creates the page file, stores verified blocks for the write path, reads stored
// blocks for the read path, and checks a stored block once per session before
// any reader gets its bytes.
//
// Locks, outermost first: the machine-wide write-protect event, then the set's
// lock. Every store and read holds both; LoadPageFiles takes both itself (the
// event nests for a thread that holds it). Never call LoadPageFiles while
// holding the set's lock without the event.
//
// While the write-protect event cannot be made (its name, or its owner mutex's,
// held by an object of another kind), nothing is stored or read: stores fail,
// reads find no data. Every use tries to make it again, and the reason is
// logged ("PageFile" log) once per change.
#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "diag/file_log.h"
#include "storage/page_file.h"
#include "storage/player_block_cache.h"
#include "storage/stored_content.h"
#include "storage/write_protect_event.h"
#include "threads/lock.h"

namespace quillon {

// What SaveBlock did.
struct BlockSaveResult {
    enum class Outcome {
        kStored,     // written now, or found stored already with these very bytes
        kNotStored,  // refused or failed; the caller keeps the block
        kBusy,       // the write-protect event was not obtained within StoreWaitLimit()
    };
    Outcome outcome = Outcome::kNotStored;
    // What StoreBlock did, and the block's slot.
    StoreResult store;
    // The content's stored blocks after the store (kStored only).
    BitSet2048 blockSet;

    bool Stored() const { return outcome == Outcome::kStored; }
};

// What the page files hold, for the local scan: a copy, so that the scan
// takes none of the set's locks itself.
struct StoredContents {
    bool loaded = false;          // a page file is open
    bool complete = false;        // every loaded page file's index was read and copied
    std::string unreadablePath;   // a loaded page file whose index could not be read
    std::vector<FileIndexRecord> records;  // every record of every loaded page file
};

class CPageFileSet {
public:
    using PageFileRef = std::shared_ptr<CPageFileSave>;

    // Makes no named object: the event is made by the first store or read.
    CPageFileSet();
    ~CPageFileSet();
    CPageFileSet(const CPageFileSet &) = delete;
    CPageFileSet &operator=(const CPageFileSet &) = delete;

    // For each start of the library: page files may be used again after Close,
    // and the "PageFile" log is written to a file when logToFile.
    void Start(bool logToFile);
    // For each stop: closes every page file (handles, views, mapping) and
    // forgets what was loaded and verified, so that the file may be deleted or
    // moved and the next load reads the settings again. Until the next Start no
    // page file is opened. Safe when nothing is open; other processes keep
    // their own handles and mapping.
    void Close();

    // Finds and opens the page file, once per start: the one the named mapping maps when
    // any process has it; else the one in the "pgfpath" directory (drives are
    // not searched then); else the first "X:\lmrds.pgf" on a fixed drive, whose
    // directory is then recorded under "pgfpath". True when one is open.
    bool LoadPageFiles();

    // One act, storing a verified block, goes by four names on its way down:
    // CBlockStore's StoreCompleteBlock (check, store, free the memory), this
    // SaveBlock (which page file, the slot header), CPageFileSave::StoreBlock
    // (one page file, under its locks) and StoreSlot (the ring's steps on disk).
    //
    // Stores the length bytes at data as block b of content into the page file
    // with the highest write counter, creating the page file when there is
    // none. The slot header is made here: the content's hash and media size,
    // block b, storeTime (0: now) and checkHash, the sampled hash of the block
    // when its block-info file checks blocks by hash, zeros when by CRC-32.
    BlockSaveResult SaveBlock(const CStoredContent &content, uint32_t b, const uint8_t *data, uint32_t length,
                              const Hash20 &checkHash, uint32_t storeTime = 0);

    // Reads n bytes at offset of stored block b (ReadStoredBlock), looking at
    // the index again once when the block is not found. Count is n on success,
    // else 0. Waits for the event without limit.
    bool ReadRange(const CStoredContent &content, uint32_t b, uint32_t offset, uint32_t n, uint32_t &count,
                   uint8_t *destination);

    // A reader's range of one stored block. A player's (content.ReaderKind())
    // goes through cache: served from the kept run when it holds block b, else
    // under one hold of the event a new run is read, block b and the stored
    // blocks after it that cache asks for (each read whole and checked once per
    // session as ReadRange does), kept, and the range copied from it; with no
    // memory for a copy just the range is read. Any other reader's goes to
    // ReadRange, never to the copy.
    bool ReadForReader(const CStoredContent &content, CPlayerBlockCache &cache, uint32_t b, uint32_t offset, uint32_t n,
                       uint8_t *destination);

    // Reads length bytes at offset of stored block b through record. The slot
    // must hold that very block and the range must lie inside the block's bytes.
    // For every reader kind, a block not yet verified by this process is
    // checked first (whole); a bad block is removed from the index and the read
    // fails.
    bool ReadStoredBlock(const PageFileRef &pageFile, const FileIndexRecord &record, uint32_t b, uint32_t offset,
                         uint32_t length, uint8_t *destination, const CStoredContent &content);

    // Empties the set (as Unload), loads the page files again (LoadPageFiles)
    // and copies their records under the set's lock. Short of memory for the
    // copy: complete false and no records, as for an index that was not read.
    StoredContents ReloadStoredContents();

    PageFileRef FirstPageFile();

    // Told of every stored block dropped (null: none); given to every page
    // file. It outlives the set's page files.
    void SetNoticeSink(INoticeSink *sink);

    // The lock, the list (read under the lock), and a reset to the unloaded
    // state (list and verified set emptied); the local scan uses none of them
    // but ReloadStoredContents.
    CLock &Lock() { return m_lock; }
    const std::list<PageFileRef> &PageFiles() const { return m_pageFiles; }
    bool Loaded() const { return m_loaded; }
    void Unload();
    bool IsVerified(const Hash20 &fileHash, uint32_t b);
    CWriteProtectEvent &WriteEvent() { return m_event; }

private:
    PageFileRef NewPageFile(const std::string &path);
    // The page file a store goes to: the one with the highest write counter,
    // or a new one when none is loaded (null when it cannot be made). Under
    // the event and the lock.
    PageFileRef StoreTarget();
    bool TryOpen(const PageFileRef &pageFile);
    bool ReadRangeOnce(const CStoredContent &content, uint32_t b, uint32_t offset, uint32_t n, uint8_t *destination);
    bool RefreshPageFiles();
    // After a hold of the event: logs when it could not be made, or when it
    // could again after that.
    void NoteEventHold(bool held);

    std::list<PageFileRef> m_pageFiles;
    bool m_loaded = false;
    volatile bool m_closed = false;    // after Close, until Start
    volatile LONG m_eventMissing = 0;  // 1 while a failure to make the event is the last thing logged
    CFileLog m_log;
    CLock m_lock{kRankPageFileSet, "page file set lock"};
    std::set<std::pair<Hash20, uint32_t>> m_verified;
    CWriteProtectEvent m_event;
    INoticeSink *m_notices = nullptr;  // guarded by m_lock
};

}  // namespace quillon

#pragma once
// CPageFileSave: one open page file "lmrds.pgf" (header, index records, shared
// mapping, own file handle). Blocks are stored in a ring of 2 MiB slots; the
// index at the end of the file says which blocks of which media file are where.
//
// Every process of the machine works on the same page file through the named
// mapping. All operations run under the page file set's lock; StoreBlock and any
// operation that writes the file also under the write-protect event.
//
// Reads and writes go through the process's own file handle when it has one (a
// full drive then fails a write instead of faulting in a mapped view), else
// through views of the mapping. A store writes the slot, then the index records
// and the header in the order of index_commit.h, so that a process ended at any
// point leaves every record findable.
//
// The file is shared with other processes, so nothing read from it is trusted:
// headers must pass HeaderLayoutValid before their fields are used, records are
// sanitised on load (page_file_index.h), slot headers must name the block they
// are read for, and every read or write covers exactly the bytes used.
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "diag/file_log.h"
#include "storage/page_file_layout.h"
#include "storage/page_file_read.h"
#include "storage/shared_file_mapping.h"
#include "storage/stored_content.h"
#include "threads/lock.h"
#include "threads/notice_sink.h"

namespace quillon {

// What StoreBlock did, and where the block is.
struct StoreResult {
    enum class Status {
        kFailed,         // not stored; the caller keeps the block
        kWritten,        // written now
        kAlreadyStored,  // found stored already with these very bytes
    };
    Status status = Status::kFailed;
    uint32_t slotOffset = 0;  // the slot that holds the block (not for kFailed)

    bool Stored() const { return status != Status::kFailed; }
    bool Written() const { return status == Status::kWritten; }
    bool AlreadyStored() const { return status == Status::kAlreadyStored; }
};

// What Open reached the page file through: the process's own file handle, or
// the mapping's handle when it reaches the file through the mapping alone.
// No handle when the open failed.
struct PageFileOpenResult {
    HANDLE handle = nullptr;

    bool Opened() const { return handle != nullptr; }
};

class CPageFileSave : public CPageFileReader {
public:
    using SlotOwner = std::pair<Hash20, uint32_t>;  // (whole-file hash, block number)

    explicit CPageFileSave(const std::string &path);
    ~CPageFileSave();
    CPageFileSave(const CPageFileSave &) = delete;
    CPageFileSave &operator=(const CPageFileSave &) = delete;

    // Free bytes of the drive, used to size a file that Open(true) creates
    // (0: measured then). A small value gives a small page file.
    void SetFreeBytes(uint64_t freeBytes) { m_freeBytes = freeBytes; }
    // Told of every stored block dropped (null: none); it outlives this object.
    void SetNoticeSink(INoticeSink *sink) { m_notices = sink; }
    // Where a page file that cannot be used says why (null: nowhere). The log
    // must outlive this object.
    void SetLog(CFileLog *log) { m_log = log; }

    // Opens the page file (PageFileOpenResult says through which handle).
    // While any process holds the named mapping, this is the file that mapping
    // maps (found by its recorded path, or used through the mapping alone), and
    // no other page file is created. Without a mapping it opens the file at the
    // path and, with create, creates it at full size (header CRC 0, no records)
    // and records its directory under "pgfpath". Fails, logged, and changes no
    // file when the mapping's name is held by an object of another kind or by a
    // mapping that holds no page file header. Call with the event held.
    PageFileOpenResult Open(bool create);

    // After a successful Open: reads the header and the index. A header that
    // fails CheckHeader is replaced: the file is deleted and made anew, or, when
    // another process still maps it, reset in place.
    void Load();

    // Magic, CRC of bytes 8..1835, version and consistent fields.
    bool CheckHeader() const;
    // A fresh header for a file sized for freeBytes.
    void InitHeader(uint64_t freeBytes);
    // Reads the records from the file (valid ones, first of each hash) and
    // rebuilds the slot map from them. False when the header has no index.
    bool LoadIndex();
    // False when the last LoadIndex could not read the index area (an I/O error,
    // no memory for its buffer): Records() is then empty although the file may
    // hold records.
    bool IndexRead() const { return m_indexRead; }

    // Stores block b of content: slot as the header of its slot, then the
    // length bytes at data. Written, or stored already with these very bytes (a
    // slot whose bytes differ is marked unreadable and the block is stored
    // anew), with the slot; or failed. Call under the set's lock and the
    // write-protect event.
    StoreResult StoreBlock(const CStoredContent &content, uint32_t b, const SlotHeader &slot, const uint8_t *data,
                           uint32_t length);
    // The same with an encoded request (a BlockStoreRequest of requestSize
    // bytes), whose slot header bytes are written as they are.
    StoreResult StoreBlock(const CStoredContent &content, uint32_t b, const BlockStoreRequest *request,
                           uint32_t requestSize);

    // Enters block b at slot offset O in record and appends it to the list;
    // false (not added) for a bad magic or a full index.
    bool AddIndexRecord(FileIndexRecord &record, uint32_t b, uint32_t slotOffset);

    // Copies the block set of the media file's record; false when it has none.
    bool GetFileBlockSet(const Hash20 &fileHash, BitSet2048 &set) const;

    // Removes block b of fileHash, held at slotOffset, from the index on disk
    // (header and index are re-read first and written back). Used when a stored
    // block fails its check. Call under the event.
    bool DropStoredBlock(const Hash20 &fileHash, uint32_t b, uint32_t slotOffset);

    // Re-reads the header from the file and, when it differs from the copy in
    // memory, the index. True when something changed.
    bool RefreshIfChanged();

    // Reads length bytes at file offset through the own handle or a view.
    bool ReadBytes(uint32_t offset, uint8_t *destination, uint32_t length) override;

    const PageFileHeader &Header() const { return m_header; }
    const std::vector<FileIndexRecord> &Records() const { return m_records; }
    const FileIndexRecord *FindRecord(const Hash20 &fileHash) const;
    const std::map<uint32_t, SlotOwner> &SlotMap() const { return m_slotMap; }
    CSharedFileMapping &Mapping() { return m_mapping; }
    HANDLE FileHandle() const { return m_file; }
    const std::string &Path() const { return m_path; }

private:
    // Header and index (page_file_header_index.cpp).
    bool ReadHeaderFromFile(PageFileHeader &h, uint8_t raw[kPageFileHeaderSize]);
    // Which header, read from the file again, replaces the copy in memory.
    enum class HeaderReread {
        kAny,          // any that can be read
        kLayoutValid,  // one that passes HeaderLayoutValid
        kChanged,      // one whose bytes differ from those of the copy
    };
    // Reads the header from the file again; when it is one `which` takes, it
    // and its bytes become the copy in memory, and the result is true.
    bool ReadHeaderAgain(HeaderReread which);
    bool WriteHeader();
    // A fresh header for a file of fileSize bytes.
    void InitHeaderForFileSize(uint32_t fileSize);
    // A fresh header for this file, made now, of fileSize bytes, and an index
    // in memory that holds nothing, as on disk.
    void StartEmptyFile(uint32_t fileSize);
    bool CommitIndex();
    void ReloadFromFile();
    void RebuildSlotMap();
    FileIndexRecord *FindRecordMutable(const Hash20 &fileHash);
    // The time a header records.
    static uint32_t Now();

    // Raw I/O (page_file_io.cpp). Writes go through the own file handle when
    // there is one, else through a view.
    bool WriteBytes(uint32_t offset, const uint8_t *source, uint32_t length);
    // Reads through a view of the mapping, whatever handle the process has.
    bool ReadThroughView(uint32_t offset, void *destination, uint32_t length);
    void FlushFile();

    // Opening and closing (page_file_open.cpp), the reset of a damaged header
    // in place (page_file_header_index.cpp), and the notice of a dropped block
    // (page_file.cpp).
    enum class ExistingMapping { kNone, kAdopted, kUnusable };
    ExistingMapping AdoptExistingMapping();
    bool MappingNameUsable(DWORD error);
    bool IsMappedFile(HANDLE file);
    bool ResetInPlace();
    void CloseFile();
    void PostDropped(const SlotOwner &dropped);

    // The ring store (page_file_ring_store.cpp): the store of one block, and its
    // steps in the order StoreSlot runs them.
    // encodedSlot holds the bytes of slot as they go to disk.
    StoreResult StoreSlot(const CStoredContent &content, uint32_t b, const SlotHeader &slot, const uint8_t *encodedSlot,
                          const uint8_t *data, uint32_t length);
    // Reads header and index afresh from the file; false when either is unusable.
    bool ReadIndexForStore();
    // True, with its slot offset, when block b of H is stored already with these
    // very bytes. Otherwise the record forgets a slot it names for b (marked
    // unreadable when it still carries the block's header).
    bool FindSameStoredBlock(const Hash20 &H, uint32_t b, const uint8_t *data, uint32_t length, uint32_t &slotOffset);
    // The slot the write counter points at.
    uint32_t ChooseSlot(uint32_t counter) const;
    // Takes the slot from the blocks that hold it once the ring has gone round;
    // returns them.
    std::vector<SlotOwner> DisplaceSlotOwners(uint32_t slotOffset, uint32_t counter);
    // The slot lies inside the file and the index has room for H's record.
    bool RoomForStore(const Hash20 &H, uint32_t slotOffset) const;
    // The slot header, then the data, then a flush.
    bool WriteSlot(uint32_t slotOffset, const uint8_t *encodedSlot, const uint8_t *data, uint32_t length);
    void AdvanceWriteCounter(uint32_t counter);
    // Block b at slotOffset in content's record, made when it has none.
    void EnterBlockInIndex(const CStoredContent &content, uint32_t b, uint32_t slotOffset);
    void MarkSlotUnreadable(uint32_t slotOffset);
    // True when the block bytes of the slot at slotOffset are the length bytes
    // at data.
    bool SlotDataEquals(uint32_t slotOffset, const uint8_t *data, uint32_t length);

    PageFileHeader m_header;
    std::vector<FileIndexRecord> m_records;
    CSharedFileMapping m_mapping;
    std::string m_path;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    // The file position of every handle this object reads or writes at an
    // offset: held from the seek to the end of the read or write (a leaf).
    CLock m_positionLock{kRankPageFilePosition, "page file position lock"};
    uint64_t m_freeBytes = 0;
    std::map<uint32_t, SlotOwner> m_slotMap;
    INoticeSink *m_notices = nullptr;
    CFileLog *m_log = nullptr;
    // Where each record lies in the index on disk, and the index start there (the
    // file size when it holds none), as last read or written: a store moves
    // records in an order that keeps every one of them findable.
    std::map<Hash20, uint32_t> m_diskOffsets;
    uint32_t m_diskIndexStart = 0;
    bool m_indexRead = true;                        // the last LoadIndex could read the index area
    uint8_t m_rawHeader[kPageFileHeaderSize] = {};  // header bytes as last read from the file
};

}  // namespace quillon

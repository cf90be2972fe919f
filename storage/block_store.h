#pragma once
// CBlockStore: the blocks of every content this process serves, and the one
// door from vfs into storage. It keeps each content's blocks in memory
// (CBlockManager: the download engine's writes being assembled, the media
// index copy, the player's run of stored blocks) over the page file behind
// them (CPageFileSet), and it runs the two acts vfs asks for: take a write of
// the download engine, and read a range. It never calls back into vfs: what
// vfs does afterwards (move a position) it reads from the results, and reads
// that wait hear of arrivals through the listener its owner hands in.
//
// Locks: the content table's lock is a leaf; a read or a write takes, below
// the caller's record position lock, the write-protect event, the page file
// set's lock and the block manager's lock, in that order.
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "diag/log_sink.h"
#include "storage/arrival_listener.h"
#include "storage/page_file_layout.h"
#include "diag/status.h"
#include "threads/lock.h"

namespace quillon {

class CBlockBuffer;
class CBlockManager;
class CPageFileSet;
class CPieceInfoContent;

// Where a read's bytes came from.
enum class ReadSource {
    kNone,      // not there yet
    kMemory,    // the media index copy or a block assembled in memory
    kPageFile,  // the page file (a player's through its run of blocks)
};

// Why a write of the download engine failed: the block it completed failed
// its check and was dropped, so its pieces must be written again; or the
// block was good but could not be stored, so it stays in memory and a later
// write of the block tries the store again.
constexpr uint32_t kErrorBlockRefused = ERROR_CRC;
constexpr uint32_t kErrorBlockNotStored = ERROR_WRITE_FAULT;

class CBlockStore {
public:
    // All three outlive the store; log also receives every block manager's
    // lines; arrivals is told of every write taken and every block stored.
    CBlockStore(CPageFileSet &pageFiles, CLogSink &log, IArrivalListener &arrivals);
    CBlockStore(const CBlockStore &) = delete;
    CBlockStore &operator=(const CBlockStore &) = delete;

    // ---- The contents ----
    // The content of an ID (exact text), or empty.
    std::shared_ptr<CBlockManager> Find(const std::string &contentId);
    // The content of an ID, made from its block-info file (full path) when it
    // is not there yet; fails with ERROR_FILE_CORRUPT when that file cannot be
    // loaded, ERROR_NOT_ENOUGH_MEMORY when memory is short.
    Result<std::shared_ptr<CBlockManager>> Open(const std::string &contentId, const std::wstring &bifPath);
    size_t Count();
    // Forgets every content (the stop); each goes once its last user lets go.
    void Clear();

    // ---- The two acts ----
    // n bytes at position of content, all inside one block, without waiting:
    // from memory (the index copy, or the block being assembled when the
    // pieces are there), else from the page file, a player's read (readerKind
    // kKindPlayer) through its run of stored blocks. Stored blocks are checked
    // before their first read in a session.
    ReadSource ReadRange(CBlockManager &content, DWORD readerKind, DWORD position, DWORD n, void *destination);

    // The download engine's write of n bytes at position (its pieces go to the
    // block manager's save_pice; a block it completes goes down the store's
    // one act, named at CPageFileSet::SaveBlock). The first write at
    // the media index's start fills the index copy; any other is assembled into
    // its block, and a write that completes its block has it checked (the one
    // block check), stored in the page file and taken out of memory. Done when
    // the bytes are kept (in memory or, with their block, in the page file);
    // a completed block fails with kErrorBlockRefused or kErrorBlockNotStored.
    Status TakeWrite(CBlockManager &content, DWORD writerKind, DWORD position, const void *buffer, DWORD n);

private:
    // The content's arrival counter moves, and waiting reads are told.
    void Arrived(CBlockManager &content);
    Status StoreCompleteBlock(CBlockManager &content, DWORD writerKind, DWORD block,
                              const std::shared_ptr<CBlockBuffer> &assembled);
    // The block check of a complete block; with its result, the hash for the
    // slot header (zeros unless checked by hash).
    bool VerifyBlock(const CPieceInfoContent &content, DWORD block, const CBlockBuffer &bytes, Hash20 &checkHash);
    void WriteDumpFile(DWORD block, const CBlockBuffer &bytes);

    CPageFileSet &m_pageFiles;
    CLogSink &m_log;
    IArrivalListener &m_arrivals;
    CLock m_tableLock{kRankLeaf, "block-manager table lock"};
    std::map<std::string, std::shared_ptr<CBlockManager>> m_contents;
};

}  // namespace quillon

#pragma once
// The block intake: the download engine's writes assembled into blocks in the
// block manager's memory; each complete block is verified against the
// block-info file and stored in the page file.
#include <windows.h>

#include <memory>
#include <string>

#include "diag/log_sink.h"
#include "storage/page_file_layout.h"
#include "vfs/block_manager_lookup.h"
#include "vfs/file_info.h"

namespace quillon {

class CBlockBuffer;
class CBlockManager;
class CPageFileSet;
class CPieceInfoContent;

class CBlockIntake {
public:
    // Both references outlive this object.
    CBlockIntake(CPageFileSet &pageFiles, CLogSink &log, BlockManagerLookup findManager);
    CBlockIntake(const CBlockIntake &) = delete;
    CBlockIntake &operator=(const CBlockIntake &) = delete;

    // Takes n bytes written at the record's position and moves the position
    // past them; *written (when given) is n. FALSE when the block they
    // completed failed its check or could not be stored.
    // REQUIRES: the caller holds the record's position lock; buffer is readable.
    BOOL Write(CFileInfo &info, const void *buffer, DWORD n, LPDWORD written);

private:
    // A complete block: verified, stored, and removed from memory. False when
    // it failed its check (it is dropped) or could not be stored (it stays).
    bool StoreCompleteBlock(CFileInfo &info, CBlockManager &manager, DWORD block,
                            const std::shared_ptr<CBlockBuffer> &assembled);
    // The block check (storage/block_check.h) of a complete block; with its
    // result, the hash for the slot header (zero unless checked by hash).
    bool VerifyBlock(const CPieceInfoContent &content, DWORD block, const CBlockBuffer &bytes, Hash20 &blockCheckHash);
    void WriteDumpFile(DWORD block, const CBlockBuffer &bytes);

    CPageFileSet &m_pageFiles;
    CLogSink &m_log;
    const BlockManagerLookup m_findManager;
};

}  // namespace quillon

// Writes of the download engine assembled into blocks; a complete block is
// verified against the block-info file and stored in the page file.
#include "vfs/block_intake.h"

#include <string>
#include <utility>

#include "blockinfo/disk_file.h"
#include "diag/global_log.h"
#include "diag/log_texts.h"
#include "storage/block_check.h"
#include "storage/block_geometry.h"
#include "storage/block_manager.h"
#include "storage/page_file_set.h"
#include "storage/piece_info_content.h"
#include "vfs/data_waiters.h"

namespace quillon {

CBlockIntake::CBlockIntake(CPageFileSet &pageFiles, CLogSink &log, BlockManagerLookup findManager)
    : m_pageFiles(pageFiles), m_log(log), m_findManager(std::move(findManager))
{
}

BOOL CBlockIntake::Write(CFileInfo &info, const void *buffer, DWORD n, LPDWORD written)
{
    const DWORD position = info.m_position;
    const DWORD block = position / kBlockBytes;
    const DWORD offset = position % kBlockBytes;
    std::shared_ptr<CBlockManager> manager = m_findManager(info.m_contentId);
    std::shared_ptr<CBlockBuffer> assembled;
    if (manager) {
        if (manager->IsPosAtIndexRang(position) && !manager->HasIndex() &&
            position == manager->PieceInfo().IndexOffset()) {
            // The first write at the index's start fills the index copy only.
            // Reads take the copy at (position - index offset), so a write that
            // starts later inside the range must not become the copy.
            m_log.Log("write_fun", "\r\n 33333333 IsPosAtIndexRang return true ");
            manager->SetIndex(n, buffer);
        } else {
            const DWORD mediaSize = manager->PieceInfo().MediaFileSize();
            const DWORD blockSize = BlockLengthOf(mediaSize, block);
            if (block + 1 == BlockCountOf(mediaSize)) {
                m_log.Log("write_fun", kLogWriteFile, GetTickCount() / 1000, block, offset, blockSize);
            } else {
                m_log.Log("write_fun", kLogWriteFile, GetTickCount() / 1000, block, offset, n);
            }
            manager->save_pice(block, offset, buffer, n, blockSize);
            assembled = manager->GetBlock(block);
        }
        // Readers waiting on this content may find their bytes in memory now.
        manager->NoteArrival();
        DataWaiters().NotifyAll();
    }
    if (written)
        *written = n;
    info.m_position += n;
    if (!assembled || !assembled->IsComplete())
        return TRUE;
    return StoreCompleteBlock(info, *manager, block, assembled) ? TRUE : FALSE;
}

bool CBlockIntake::VerifyBlock(const CPieceInfoContent &content, DWORD block, const CBlockBuffer &bytes,
                               Hash20 &blockCheckHash)
{
    // Only a block that matched is stored: one the file gives no check value
    // for, or whose hash cannot be computed, is refused like a wrong one.
    const BlockCheck check = CheckBlock(content, block, bytes.Data(), bytes.Size());
    blockCheckHash.fill(0);
    if (check.kind == BlockCheckKind::kHash) {
        if (check.verdict != BlockVerdict::kGood) {
            m_log.Log("WriteBlockErr", kLogWriteBlockErr, block, check.computedHash.c_str(),
                      check.expectedHash.c_str());
            WriteDumpFile(block, bytes);
            return false;
        }
        // The slot header keeps the hash the block was checked by.
        CSha1Hash expected;
        if (content.Info().GetBlockHash(block, expected))
            blockCheckHash = ToHash20(expected);
    }
    return check.verdict == BlockVerdict::kGood;
}

void CBlockIntake::WriteDumpFile(DWORD block, const CBlockBuffer &bytes)
{
    // Only while the diagnostic logs are on, and beside them: a peer sending
    // bad data must not be able to fill a disk with dumps.
    if (!m_log.LogEnabled())
        return;
    std::string dir;
    if (!GetExeDirectory(dir))
        return;
    char name[32];
    wsprintfA(name, "%lu.pbf", static_cast<unsigned long>(block));
    CDiskFile file(dir.c_str());
    if (file.Open((dir + name).c_str(), true)) {
        file.WriteAt(bytes.Data(), bytes.Size(), 0);
        file.Close();
    }
}

bool CBlockIntake::StoreCompleteBlock(CFileInfo &info, CBlockManager &manager, DWORD block,
                                      const std::shared_ptr<CBlockBuffer> &assembled)
{
    const CPieceInfoContent content(manager.PieceInfo(), info.m_kind);
    Hash20 blockCheckHash;
    if (!VerifyBlock(content, block, *assembled, blockCheckHash)) {
        manager.unload_block(block);
        return false;
    }
    const BlockSaveResult saved =
        m_pageFiles.SaveBlock(content, block, assembled->Data(), assembled->Size(), blockCheckHash);
    if (!saved.Stored())
        return false;  // stays in memory, complete: the next write retries the store
    manager.unload_block(block);
    manager.NoteArrival();
    DataWaiters().NotifyAll();
    return true;
}

}  // namespace quillon

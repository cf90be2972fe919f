// Writes of the download engine assembled into blocks; a complete block is
// verified against the block-info file and stored in the page file.
#include "vfs/block_intake.h"

#include <string>
#include <utility>

#include "blockinfo/crc32.h"
#include "blockinfo/disk_file.h"
#include "blockinfo/sampled_hash.h"
#include "diag/global_log.h"
#include "diag/log_texts.h"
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

bool CBlockIntake::VerifyBlock(CBlockManager &manager, DWORD block, const CBlockBuffer &bytes, Hash20 &blockCheckHash)
{
    const CFilePieceInfo &pieces = manager.PieceInfo();
    blockCheckHash.fill(0);
    if (pieces.HasCrcTag()) {
        uint32_t expected = 0;
        CCrc32 crc;
        return pieces.GetBlockCrc(block, expected) && crc.Compute(bytes.Data(), bytes.Size()) == expected;
    }
    CSha1Hash expectedHash;
    std::string computed;
    if (!pieces.GetBlockHash(block, expectedHash))
        return false;
    std::string expected = expectedHash.ToBase32();
    if (ComputeBufferHash(bytes.Data(), bytes.Size(), computed) && computed == expected) {
        blockCheckHash = ToHash20(expectedHash);
        return true;
    }
    m_log.Log("WriteBlockErr", kLogWriteBlockErr, block, computed.c_str(), expected.c_str());
    WriteDumpFile(block, bytes);
    return false;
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
    Hash20 blockCheckHash;
    if (!VerifyBlock(manager, block, *assembled, blockCheckHash)) {
        manager.unload_block(block);
        return false;
    }
    CPieceInfoContent content(manager.PieceInfo(), info.m_kind);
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

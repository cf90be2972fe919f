// The blocks of the contents: the content table, reads of a range and the
// download engine's writes, each block checked before it is stored.
#include "storage/block_store.h"

#include <new>

#include "blockinfo/disk_file.h"
#include "diag/global_log.h"
#include "diag/log_texts.h"
#include "storage/block_check.h"
#include "storage/block_geometry.h"
#include "storage/block_manager.h"
#include "storage/page_file_set.h"
#include "storage/piece_info_content.h"

namespace quillon {

CBlockStore::CBlockStore(CPageFileSet &pageFiles, CLogSink &log, IArrivalListener &arrivals)
    : m_pageFiles(pageFiles), m_log(log), m_arrivals(arrivals)
{
}

void CBlockStore::Arrived(CBlockManager &content)
{
    content.NoteArrival();
    m_arrivals.BlocksArrived();
}

std::shared_ptr<CBlockManager> CBlockStore::Find(const std::string &contentId)
{
    CLockGuard guard(m_tableLock);
    auto it = m_contents.find(contentId);
    return it == m_contents.end() ? std::shared_ptr<CBlockManager>() : it->second;
}

Result<std::shared_ptr<CBlockManager>> CBlockStore::Open(const std::string &contentId, const std::wstring &bifPath)
{
    if (std::shared_ptr<CBlockManager> found = Find(contentId))
        return found;
    // Loaded outside the table's lock (it reads a file); of two opens that
    // race, the first one into the table wins and both get it.
    std::shared_ptr<CBlockManager> made(new (std::nothrow) CBlockManager(&m_log));
    if (!made)
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    if (!made->LoadBlockInfoW(bifPath.c_str()))
        return Status::Failed(ERROR_FILE_CORRUPT);
    CLockGuard guard(m_tableLock);
    try {
        return m_contents.emplace(contentId, made).first->second;
    } catch (const std::bad_alloc &) {
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
}

size_t CBlockStore::Count()
{
    CLockGuard guard(m_tableLock);
    return m_contents.size();
}

void CBlockStore::Clear()
{
    std::map<std::string, std::shared_ptr<CBlockManager>> contents;
    {
        CLockGuard guard(m_tableLock);
        contents.swap(m_contents);
    }
    // The block managers go here, outside the lock, unless a read or write
    // still holds one.
}

ReadSource CBlockStore::ReadRange(CBlockManager &content, DWORD readerKind, DWORD position, DWORD n,
                                  void *destination)
{
    uint32_t count = 0;
    const bool inMemory =
        content.IsPosAtIndexRang(position)
            ? content.ReadIndex(position - content.PieceInfo().IndexOffset(), destination, n, &count) && count == n
            : content.ReadMem(position / kBlockBytes, position % kBlockBytes, destination, n, &count) && count == n;
    if (inMemory)
        return ReadSource::kMemory;
    const CPieceInfoContent stored(content.PieceInfo(), readerKind);
    return m_pageFiles.ReadForReader(stored, content, position / kBlockBytes, position % kBlockBytes, n,
                                     static_cast<uint8_t *>(destination))
               ? ReadSource::kPageFile
               : ReadSource::kNone;
}

Status CBlockStore::TakeWrite(CBlockManager &content, DWORD writerKind, DWORD position, const void *buffer, DWORD n)
{
    const DWORD block = position / kBlockBytes;
    const DWORD offset = position % kBlockBytes;
    if (content.IsPosAtIndexRang(position) && !content.HasIndex() && position == content.PieceInfo().IndexOffset()) {
        // The first write at the index's start fills the index copy only.
        // Reads take the copy at (position - index offset), so a write that
        // starts later inside the range must not become the copy.
        m_log.Log("write_fun", "\r\n 33333333 IsPosAtIndexRang return true ");
        content.SetIndex(n, buffer);
        Arrived(content);
        return Status::Done();
    }
    const DWORD mediaSize = content.PieceInfo().MediaFileSize();
    const DWORD blockSize = BlockLengthOf(mediaSize, block);
    m_log.Log("write_fun", kLogWriteFile, GetTickCount() / 1000, block, offset,
              block + 1 == BlockCountOf(mediaSize) ? blockSize : n);
    content.save_pice(block, offset, buffer, n, blockSize);
    std::shared_ptr<CBlockBuffer> assembled = content.GetBlock(block);
    // Readers waiting on this content may find their bytes in memory now.
    Arrived(content);
    if (!assembled || !assembled->IsComplete())
        return Status::Done();
    return StoreCompleteBlock(content, writerKind, block, assembled);
}

bool CBlockStore::VerifyBlock(const CPieceInfoContent &content, DWORD block, const CBlockBuffer &bytes,
                              Hash20 &checkHash)
{
    // Only a block that matched is stored: one the file gives no check value
    // for, or whose hash cannot be computed, is refused like a wrong one.
    const BlockCheck check = CheckBlock(content, block, bytes.Data(), bytes.Size());
    checkHash.fill(0);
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
            checkHash = ToHash20(expected);
    }
    return check.verdict == BlockVerdict::kGood;
}

void CBlockStore::WriteDumpFile(DWORD block, const CBlockBuffer &bytes)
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

Status CBlockStore::StoreCompleteBlock(CBlockManager &content, DWORD writerKind, DWORD block,
                                       const std::shared_ptr<CBlockBuffer> &assembled)
{
    const CPieceInfoContent stored(content.PieceInfo(), writerKind);
    Hash20 checkHash;
    if (!VerifyBlock(stored, block, *assembled, checkHash)) {
        content.unload_block(block);
        return Status::Failed(kErrorBlockRefused);
    }
    if (!m_pageFiles.SaveBlock(stored, block, assembled->Data(), assembled->Size(), checkHash).Stored())
        return Status::Failed(kErrorBlockNotStored);  // stays in memory, complete: the next write retries the store
    content.unload_block(block);
    Arrived(content);
    return Status::Done();
}

}  // namespace quillon

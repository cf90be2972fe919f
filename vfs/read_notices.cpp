#include "vfs/read_notices.h"

#include "diag/log_texts.h"
#include "storage/block_geometry.h"

namespace quillon {

bool CReadNotices::SetNoticeSink(INoticeSink *sink)
{
    if (sink == nullptr)
        return false;
    m_sink = sink;
    return true;
}

void CReadNotices::CreateRecords()
{
    if (m_waitNotice == nullptr)
        m_waitNotice = CReadNotice::Create();
    if (m_blockChangeNotice == nullptr)
        m_blockChangeNotice = CReadNotice::Create();
}

void CReadNotices::RetireRecords()
{
    CReadNotice::Retire(m_waitNotice);
    CReadNotice::Retire(m_blockChangeNotice);
    m_waitNotice = nullptr;
    m_blockChangeNotice = nullptr;
}

void CReadNotices::NoticeReadRange(CFileInfo &info, DWORD position, DWORD n)
{
    const DWORD startBlock = position / kBlockBytes;
    const DWORD piece = (position % kBlockBytes) / kPieceBytes;
    // The last byte read decides the end block, so a read that ends exactly on a block boundary
    // stays in its block. The 64-bit sum keeps a position near 4 GiB from wrapping.
    const DWORD endBlock =
        n > 0 ? static_cast<DWORD>((static_cast<unsigned long long>(position) + n - 1) / kBlockBytes) : startBlock;
    if (startBlock != info.m_lastNotifiedBlock || piece != info.m_lastNotifiedPiece) {
        info.m_lastNotifiedBlock = startBlock;
        info.m_lastNotifiedPiece = piece;
        SendBlockChangeNotice(info, position);
    }
    // The piece already matches here, so this fires only when the read ends in another block. A
    // read from block 2, piece 5, into block 3 makes two calls and stores block 3 with piece 5, so
    // a next read at block 3, piece 0, notifies again.
    if (endBlock != info.m_lastNotifiedBlock || piece != info.m_lastNotifiedPiece) {
        info.m_lastNotifiedBlock = endBlock;
        info.m_lastNotifiedPiece = piece;
        SendBlockChangeNotice(info, position + n);
    }
}

void CReadNotices::SendWaitNotice(const std::string &contentId, DWORD offset, DWORD length)
{
    INoticeSink *sink = m_sink;
    if (sink != nullptr && m_waitNotice != nullptr)
        sink->ReadWaits(*m_waitNotice, contentId, offset, length);
}

void CReadNotices::SendWaitFailed(const std::string &contentId)
{
    if (INoticeSink *sink = m_sink)
        sink->ReadGaveUp();
}

bool CReadNotices::SendBlockChangeNotice(CFileInfo &info, DWORD offset)
{
    INoticeSink *sink = m_sink;
    if (info.m_kind != kKindPlayer || sink == nullptr || m_blockChangeNotice == nullptr)
        return false;
    m_log.Log("read_send_msg", kLogBlockChangeNotice, info.m_lastNotifiedBlock, DWORD(sink->ReceiverThread()),
              info.m_kind, info.m_contentId.c_str(), offset);
    sink->PlayPosition(*m_blockChangeNotice, info.m_contentId, offset);
    return true;
}

}  // namespace quillon

/*
 * Turns events of the read path into messages for the notify thread. NoticeReadRange compares a
 * read with the block and piece last stored in its CFileInfo and sends a block-change notice when
 * either differs; the wait notices come straight from their callers. They go out through
 * PostNotice, which posts at once or hands the message to the queue. CreateRecords must have run
 * before a notice that carries a record can be sent.
 */
#include "vfs/read_notices.h"

#include "diag/log_texts.h"
#include "quillon.h"
#include "storage/block_geometry.h"

namespace quillon {

namespace {

void SetQueuedRecord(const QueuedNotice &notice)
{
    static_cast<CReadNotice *>(notice.context)->Set(notice.text, notice.offset, notice.length);
}

}  // namespace

bool CReadNotices::SetNotifyThreadId(DWORD thread)
{
    if (thread == 0)
        return false;
    m_notifyThreadId = thread;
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
    if (m_waitNotice != nullptr)
        PostNotice(QUILLON_MSG_WAIT_NOTICE, m_waitNotice, contentId, offset, length);
}

void CReadNotices::SendWaitFailed(const std::string &contentId)
{
    // No record goes with this message: wParam is 0 and the content id is not passed on.
    PostNotice(QUILLON_MSG_WAIT_FAILED, nullptr, contentId, 0, 0);
}

bool CReadNotices::SendBlockChangeNotice(CFileInfo &info, DWORD offset)
{
    DWORD notify = m_notifyThreadId;
    if (info.m_kind != kKindPlayer || notify == 0 || m_blockChangeNotice == nullptr)
        return false;
    m_log.Log("read_send_msg", kLogBlockChangeNotice, info.m_lastNotifiedBlock, notify, info.m_kind,
              info.m_contentId.c_str(), offset);
    PostNotice(QUILLON_MSG_BLOCK_CHANGE, m_blockChangeNotice, info.m_contentId, offset, 0);
    return true;
}

void CReadNotices::PostNotice(UINT message, CReadNotice *record, const std::string &contentId, DWORD offset,
                              DWORD length)
{
    const DWORD notify = m_notifyThreadId;
    CNoticeQueue *queue = m_queue;
    const WPARAM wParam = record != nullptr ? reinterpret_cast<WPARAM>(record->Record()) : 0;
    // The record is set when the message is posted, not now: a record is
    // rewritten by every notice of its kind, and the receiver reads it when the
    // message arrives.
    if (queue == nullptr) {
        if (record != nullptr)
            record->Set(contentId, offset, length);
        PostThreadMessageA(notify, message, wParam, 0);
        return;
    }
    QueuedNotice notice;
    notice.thread = notify;
    notice.message = message;
    notice.wParam = wParam;
    if (record != nullptr) {
        notice.prepare = &SetQueuedRecord;
        notice.context = record;
        notice.SetText(contentId.data(), contentId.size());
        notice.offset = offset;
        notice.length = length;
    }
    // kPostHere leaves the post to this thread, which must fill the record first, as the branch
    // without a queue does.
    if (queue->Queue(notice) == CNoticeQueue::QueueResult::kPostHere) {
        if (notice.prepare != nullptr)
            notice.prepare(notice);
        PostThreadMessageA(notify, message, wParam, 0);
    }
}

}  // namespace quillon

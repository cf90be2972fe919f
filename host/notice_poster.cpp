#include "host/notice_poster.h"

#include <cstring>

#include "quillon.h"

namespace quillon {

namespace {

// Runs on the queue's thread just before the post.
void FillQueuedRecord(const QueuedNotice &notice)
{
    static_cast<INoticeRecord *>(notice.context)
        ->Fill(notice.text, std::strlen(notice.text), notice.offset, notice.length);
}

}  // namespace

void CNoticePoster::BlockDropped(const std::array<uint8_t, 20> &fileHash, uint32_t block)
{
    auto *entry =
        static_cast<DroppedBlockEntry *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DroppedBlockEntry)));
    if (!entry)
        return;
    std::memcpy(entry->file_hash, fileHash.data(), sizeof entry->file_hash);
    entry->block = block;
    // The entry is the receiver's once posted; a post that fails leaves it ours.
    if (!PostThreadMessageA(m_thread, QUILLON_MSG_BLOCK_DROPPED, WPARAM(entry), 0))
        HeapFree(GetProcessHeap(), 0, entry);
}

bool CNoticePoster::LocalScanDone(void *entries, uint32_t entryCount)
{
    return PostThreadMessageA(m_thread, WM_LOCALBITSETCHECKCOMPLETE, reinterpret_cast<WPARAM>(entries),
                              static_cast<LPARAM>(entryCount)) != FALSE;
}

void CNoticePoster::ReadWaits(INoticeRecord &record, const std::string &contentId, uint32_t offset, uint32_t bytes)
{
    PostRead(QUILLON_MSG_WAIT_NOTICE, &record, contentId, offset, bytes);
}

void CNoticePoster::PlayPosition(INoticeRecord &record, const std::string &contentId, uint32_t offset)
{
    PostRead(QUILLON_MSG_BLOCK_CHANGE, &record, contentId, offset, 0);
}

void CNoticePoster::ReadGaveUp()
{
    PostRead(QUILLON_MSG_WAIT_FAILED, nullptr, std::string(), 0, 0);
}

void CNoticePoster::PostRead(UINT message, INoticeRecord *record, const std::string &contentId, uint32_t offset,
                             uint32_t bytes)
{
    const DWORD thread = m_thread;
    CNoticeQueue *queue = m_queue;
    const WPARAM wParam = record != nullptr ? reinterpret_cast<WPARAM>(record->Address()) : 0;
    // The record is filled when the message is posted, not now: a record is
    // rewritten by every notice of its kind, and the receiver reads it when the
    // message arrives.
    if (queue == nullptr) {
        if (record != nullptr)
            record->Fill(contentId.data(), contentId.size(), offset, bytes);
        PostThreadMessageA(thread, message, wParam, 0);
        return;
    }
    QueuedNotice notice;
    notice.thread = thread;
    notice.message = message;
    notice.wParam = wParam;
    if (record != nullptr) {
        notice.prepare = &FillQueuedRecord;
        notice.context = record;
        notice.SetText(contentId.data(), contentId.size());
        notice.offset = offset;
        notice.length = bytes;
    }
    if (queue->Queue(notice) == CNoticeQueue::QueueResult::kPostHere) {
        if (notice.prepare != nullptr)
            notice.prepare(notice);
        PostThreadMessageA(thread, message, wParam, 0);
    }
}

}  // namespace quillon

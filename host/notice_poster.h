#pragma once
// CNoticePoster: the library's notice sink. It tells the host of each notice
// with the thread message the host registers for (include/quillon.h): 0x40D
// for a dropped block, 0x40C for the local scan's result, 0x40A, 0x40B and
// 0x40F for the read path, all to one thread (the relay). The read path's
// notices go through the notice queue when there is one, so that a player's
// read does not wait for the post.
#include <windows.h>

#include "threads/notice_queue.h"
#include "threads/notice_sink.h"

namespace quillon {

class CNoticePoster : public INoticeSink {
public:
    // thread: where every message goes; queue: posts the read notices in
    // order from a thread of its own (null: the caller's thread posts them).
    // The queue outlives the poster's use.
    explicit CNoticePoster(DWORD thread = 0, CNoticeQueue *queue = nullptr) : m_thread(thread), m_queue(queue) { }
    CNoticePoster(const CNoticePoster &) = delete;
    CNoticePoster &operator=(const CNoticePoster &) = delete;

    // Set at each start, before any layer is handed the poster.
    void SetRoute(DWORD thread, CNoticeQueue *queue)
    {
        m_thread = thread;
        m_queue = queue;
    }

    // 0x40D, wParam a DroppedBlockEntry from the process heap that the host
    // frees; freed here when the post fails. Nothing when out of memory.
    void BlockDropped(const std::array<uint8_t, 20> &fileHash, uint32_t block) override;
    // 0x40C, wParam entries and lParam entryCount.
    bool LocalScanDone(void *entries, uint32_t entryCount) override;
    // 0x40A and 0x40B, wParam the record's address; 0x40F with wParam 0.
    void ReadWaits(INoticeRecord &record, const std::string &contentId, uint32_t offset, uint32_t bytes) override;
    void PlayPosition(INoticeRecord &record, const std::string &contentId, uint32_t offset) override;
    void ReadGaveUp() override;
    uint32_t ReceiverThread() const override { return m_thread; }

private:
    // Posts message, through the queue when there is one; with a record, the
    // record is filled from (contentId, offset, bytes) just before the post
    // and wParam is its address.
    void PostRead(UINT message, INoticeRecord *record, const std::string &contentId, uint32_t offset, uint32_t bytes);

    volatile DWORD m_thread;
    CNoticeQueue *volatile m_queue;
};

}  // namespace quillon

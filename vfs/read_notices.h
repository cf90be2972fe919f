#pragma once
// The notices the read path sends the host's relay thread: 0x40B when a player
// read enters another block or piece, 0x40A for data a read waits for, 0x40F
// when a wait gives up. 0x40A and 0x40B carry the address of a record of their
// own kind (CReadNotice), rewritten by every notice of that kind.
#include <windows.h>

#include <string>

#include "diag/log_sink.h"
#include "threads/notice_queue.h"
#include "vfs/file_info.h"
#include "vfs/read_notice.h"

namespace quillon {

class CReadNotices {
public:
    // log: where the block-change lines go; it outlives this object.
    explicit CReadNotices(CLogSink &log) : m_log(log) { }
    CReadNotices(const CReadNotices &) = delete;
    CReadNotices &operator=(const CReadNotices &) = delete;

    // False and no change for 0.
    bool SetNotifyThreadId(DWORD thread);
    DWORD NotifyThreadId() const { return m_notifyThreadId; }
    // The queue whose thread posts the notices in the order they are made;
    // null: each is posted by the thread that makes it. It outlives this object.
    void SetNoticeQueue(CNoticeQueue *queue) { m_queue = queue; }

    // Creates the two records unless they exist (null when out of memory: no
    // notice of that kind is sent).
    void CreateRecords();
    // Gives the records back; no 0x40A or 0x40B is sent until the next create.
    void RetireRecords();
    CReadNotice *WaitNotice() const { return m_waitNotice; }
    CReadNotice *BlockChangeNotice() const { return m_blockChangeNotice; }

    // The block-change notices of a player read of n bytes at position.
    // REQUIRES: the caller holds the record's position lock.
    void NoticeReadRange(CFileInfo &info, DWORD position, DWORD n);
    // 0x40A: the read waits for length bytes at offset (when there is a record).
    void SendWaitNotice(const std::string &contentId, DWORD offset, DWORD length);
    // 0x40F: the read gave up waiting.
    void SendWaitFailed(const std::string &contentId);

private:
    bool SendBlockChangeNotice(CFileInfo &info, DWORD offset);
    // Posts message to the relay, through the notice queue when there is one.
    // With a record, the record is first set to (contentId, offset, length)
    // and wParam is its address.
    void PostNotice(UINT message, CReadNotice *record, const std::string &contentId, DWORD offset, DWORD length);

    CLogSink &m_log;
    CReadNotice *m_waitNotice = nullptr;
    CReadNotice *m_blockChangeNotice = nullptr;
    volatile DWORD m_notifyThreadId = 0;
    CNoticeQueue *m_queue = nullptr;
};

}  // namespace quillon

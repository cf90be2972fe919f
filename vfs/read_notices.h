#pragma once
// The notices the read path gives the host, through the notice sink: the play
// position when a player read enters another block or piece (0x40B), the data
// a read waits for (0x40A), a wait that gives up (0x40F). The first two carry
// a record of their own kind (CReadNotice), rewritten by every notice of that
// kind.
#include <windows.h>

#include <string>

#include "diag/log_sink.h"
#include "threads/notice_sink.h"
#include "vfs/file_info.h"
#include "vfs/read_notice.h"

namespace quillon {

class CReadNotices {
public:
    // log: where the block-change lines go; it outlives this object.
    explicit CReadNotices(CLogSink &log) : m_log(log) { }
    CReadNotices(const CReadNotices &) = delete;
    CReadNotices &operator=(const CReadNotices &) = delete;

    // Where the notices go; it outlives this object. False and no change for
    // null. Until one is set no notice is sent and player reads do not wait.
    bool SetNoticeSink(INoticeSink *sink);
    bool HasSink() const { return m_sink != nullptr; }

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

    CLogSink &m_log;
    CReadNotice *m_waitNotice = nullptr;
    CReadNotice *m_blockChangeNotice = nullptr;
    INoticeSink *volatile m_sink = nullptr;
};

}  // namespace quillon

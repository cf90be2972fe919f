#pragma once
// The content reader: a read of a virtual file served block by block by the
// block store (memory or the page file), waiting for missing data while the
// host fetches it (player handles only).
#include <windows.h>

#include <memory>
#include <string>

#include "diag/log_sink.h"
#include "diag/status.h"
#include "vfs/file_info.h"
#include "vfs/read_notices.h"

namespace quillon {

class CBlockManager;
class CBlockStore;
class CDataWaiters;

class CContentReader {
public:
    // quitFlag, stopping: a waiting read gives up (ERROR_OPERATION_ABORTED)
    // once either is set; waiters: where a waiting read sleeps until data
    // arrives or the quit flag changes; notices: where 0x40A and 0x40F go.
    // All outlive this object.
    CContentReader(const volatile bool &quitFlag, const volatile bool &stopping, CDataWaiters &waiters, CLogSink &log,
                   CBlockStore &store, CReadNotices &notices);
    CContentReader(const CContentReader &) = delete;
    CContentReader &operator=(const CContentReader &) = delete;

    // The read of n bytes at the record's position (an overlapped read: at its
    // offset), cut at the media file's end: the bytes read, or why it failed.
    // An OVERLAPPED, when given, is completed with the same outcome.
    Result<DWORD> ReadWithWait(HANDLE h, void *buffer, DWORD n, LPOVERLAPPED overlapped,
                               const std::shared_ptr<CFileInfo> &record);

private:
    // Serve n bytes at position, all inside one block, without waiting.
    bool ReadBlockRange(HANDLE h, CFileInfo &info, CBlockManager &manager, DWORD position, DWORD n, void *destination);

    const volatile bool &m_quitFlag;
    const volatile bool &m_stopping;
    CDataWaiters &m_waiters;
    CLogSink &m_log;
    CBlockStore &m_store;
    CReadNotices &m_notices;
};

}  // namespace quillon

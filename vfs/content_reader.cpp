// Reads of virtual files, block by block, from the block manager's memory or
// the page file; a player's read of missing data waits for it.
#include "vfs/content_reader.h"

#include <algorithm>
#include <ctime>

#include "diag/log_texts.h"
#include "storage/block_geometry.h"
#include "storage/block_manager.h"
#include "storage/block_store.h"
#include "vfs/data_waiters.h"
#include "vfs/overlapped_result.h"

namespace quillon {

namespace {

const DWORD kAttemptMs = 100;
// A read gives up once it has waited this long in all, however often it was
// woken meanwhile (by writes of other blocks, say): 301 attempts of 100 ms.
const DWORD kWaitLimitMs = 301 * kAttemptMs;

}  // namespace

CContentReader::CContentReader(const volatile bool &quitFlag, const volatile bool &stopping, CDataWaiters &waiters,
                               CLogSink &log, CBlockStore &store, CReadNotices &notices)
    : m_quitFlag(quitFlag), m_stopping(stopping), m_waiters(waiters), m_log(log), m_store(store), m_notices(notices)
{
}

bool CContentReader::ReadBlockRange(HANDLE h, CFileInfo &info, CBlockManager &manager, DWORD position, DWORD n,
                                    void *destination)
{
    const ReadSource from = m_store.ReadRange(manager, info.m_kind, position, n, destination);
    if (from == ReadSource::kMemory)
        m_log.Log("readfile_fun", kLogMemoryRead, static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(h)), position, n,
                  GetCurrentThreadId());
    return from != ReadSource::kNone;
}

Result<DWORD> CContentReader::ReadWithWait(HANDLE h, void *buffer, DWORD n, LPOVERLAPPED overlapped,
                                           const std::shared_ptr<CFileInfo> &record)
{
    CFileInfo &info = *record;
    CLockGuard guard(info.m_positionLock);
    auto fail = [&](DWORD why) -> Result<DWORD> {
        CompleteOverlapped(overlapped, FALSE, 0, why);
        return Status::Failed(why);
    };
    auto succeed = [&](DWORD count) -> Result<DWORD> {
        if (overlapped == nullptr)
            info.m_position += count;
        CompleteOverlapped(overlapped, TRUE, count, 0);
        return count;
    };

    // An overlapped read reads at its own offset: reads queued for the read
    // thread must not take the position a later ReadFile has set meanwhile.
    if (overlapped != nullptr && overlapped->OffsetHigh == 0)
        info.m_position = overlapped->Offset;
    const DWORD position = info.m_position;
    // Reads are cut at the media file's end, as on a plain file: no byte from
    // beyond it is ever served.
    if (position >= info.m_fileSize || n == 0) {
        if (overlapped != nullptr && n != 0)
            return fail(ERROR_HANDLE_EOF);
        return succeed(0);
    }
    n = std::min<DWORD>(n, info.m_fileSize - position);

    std::shared_ptr<CBlockManager> manager = m_store.Find(info.m_contentId);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    DWORD done = 0;
    bool waited = false;
    DWORD waitStart = 0;
    Result<DWORD> result = Status::Failed(ERROR_READ_FAULT);

    // Block by block: each part lies in one block and waits on its own.
    while (done < n) {
        const DWORD at = position + done;
        const DWORD part = std::min<DWORD>(n - done, kBlockBytes - at % kBlockBytes);
        if (manager && ReadBlockRange(h, info, *manager, at, part, out + done)) {
            done += part;
            continue;
        }
        if (info.m_kind != kKindPlayer || !m_notices.HasSink()) {
            result = fail(ERROR_READ_FAULT);  // download-engine handles never wait
            break;
        }
        if (!manager) {
            m_log.Log("readfile_fun", kLogNoBlockManager, info.m_contentId.c_str());
            result = fail(ERROR_READ_FAULT);
            break;
        }
        if (manager->IsPosAtIndexRang(at)) {
            // The media index that memory cannot serve yet reads as no data.
            m_log.Log("readfile_fun", "\r\n =========IsPosAtIndexRang return true 22222222");
            result = succeed(done);
            goto finished;
        }
        m_notices.SendWaitNotice(info.m_contentId, at, n - done);
        if (!waited) {
            waited = true;
            waitStart = GetTickCount();
            manager->BeginWait();
        }
        for (;;) {
            // The quit generation is taken before the flags are read, so a
            // change made after this point ends the wait below at once.
            const uint32_t quitSeen = m_waiters.QuitGeneration();
            if (m_quitFlag || m_stopping) {
                result = fail(ERROR_OPERATION_ABORTED);
                goto finished;
            }
            m_log.Log("readfile_fun", kLogWaitingForData, GetTickCount() / 1000, at / kBlockBytes, at % kBlockBytes,
                      part, GetCurrentThreadId());
            const DWORD attemptStart = GetTickCount();
            const uint32_t seen = manager->Arrivals();
            if (ReadBlockRange(h, info, *manager, at, part, out + done))
                break;
            const DWORD waitedMs = GetTickCount() - waitStart;
            if (waitedMs < kWaitLimitMs) {
                const DWORD slice = std::min<DWORD>(kAttemptMs, kWaitLimitMs - waitedMs);
                m_waiters.WaitForChange(manager->ArrivalCounter(), seen, quitSeen, attemptStart + slice);
            } else {
                m_notices.SendWaitFailed(info.m_contentId);
                m_log.Log("readfile_fun", kLogWaitFailed, GetTickCount() / 1000);
                result = fail(ERROR_TIMEOUT);
                goto finished;
            }
        }
        done += part;
    }
    if (done == n) {
        if (waited)
            m_log.Log("readfile_fun", kLogWaitEnded, static_cast<int>(std::time(nullptr)));
        result = succeed(n);
    }
finished:
    if (waited)
        manager->EndWait(GetTickCount() - waitStart);
    return result;
}

}  // namespace quillon

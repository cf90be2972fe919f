#pragma once
// The open-file record of a virtual file and the overlapped read request.
#include <windows.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "diag/status.h"
#include "threads/lock.h"
#include "vfs/handle_identity.h"

namespace quillon {

class CPoolBinding;

// Kinds of virtual file.
enum FileKind : DWORD {
    kKindNone = 0,
    kKindBlockReal = 1,       // download engine, opened on a real file ("block")
    kKindPlayer = 2,          // player ("player")
    kKindBlockGenerated = 3,  // download engine with a generated handle
};

// An overlapped player read handed to the completion-port read thread, and its
// outcome once the thread has run it. One thread at a time owns it: the reader
// fills the first five fields before posting it (the post hands it over), the
// read thread writes the outcome before it queues the request under the
// record's m_queueLock, and whoever takes it off that queue, under the same
// lock, reads the outcome.
struct IocpReadRequest {
    HANDLE port = nullptr;
    ULONG_PTR key = 0;
    OVERLAPPED *overlapped = nullptr;
    DWORD bytes = 0;
    void *buffer = nullptr;

    Status outcome = Status::Done();  // how the read ended
    DWORD bytesRead = 0;              // 0 for a failed read
};

// One per open virtual file, keyed in Handle2Info by the caller's handle. Shared:
// every operation working on it holds a reference, so a record closed during a
// read lives until the read ends. Each field says what guards it. "Fixed at
// open": written before the record enters the handle table and never after;
// the handle table lock publishes it.
class CFileInfo {
public:
    std::string m_contentId;                 // lower-cased content ID; fixed at open
    DWORD m_kind = kKindNone;                // fixed at open
    DWORD m_position = 0;                    // guarded by m_positionLock; ReadFile's entry log line reads it unlocked
    DWORD m_lastNotifiedBlock = 0xFFFFFFFF;  // guarded by m_positionLock
    DWORD m_lastNotifiedPiece = 0xFFFFFFFF;  // guarded by m_positionLock
    CLock m_positionLock{kRankRecordPosition, "record position lock"};  // held for a whole read, waits included
    // The completion port associated by the caller, and its key: written
    // together under m_queueLock by the CreateIoCompletionPort replacement.
    // Reads run under the position lock, which ranks inside m_queueLock, so
    // they cannot take it; each value is atomic, so every read sees a whole
    // one. A reader could see the pair half-changed only if the caller
    // associated the file again while reads on it are under way, which the
    // system refuses: a handle keeps its first port until it is closed.
    std::atomic<HANDLE> m_port{nullptr};
    std::atomic<ULONG_PTR> m_completionKey{0};
    DWORD m_fileSize = 0;                                     // media file size from the block-info file; fixed at open
    std::list<std::shared_ptr<IocpReadRequest>> m_readQueue;  // guarded by m_queueLock
    CLock m_queueLock{kRankRecordQueue, "record queue lock"};
    HandleIdentity m_identity;  // what the handle named when it opened; fixed at open
    // Whether the handle was opened for synchronous I/O: -1 until a read with
    // an OVERLAPPED first asks the system, then 1 or 0.
    std::atomic<int> m_synchronous{-1};
    // The thread-pool I/O object the caller bound the handle to, or null
    // (vfs/threadpool_reads.h).
    std::atomic<CPoolBinding *> m_pool{nullptr};
};

}  // namespace quillon

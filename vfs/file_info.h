#pragma once
// The open-file record of a virtual file and the overlapped read request.
#include <windows.h>

#include <list>
#include <memory>
#include <string>

#include "storage/page_file_layout.h"
#include "vfs/handle_identity.h"
#include "threads/lock.h"

namespace quillon {

// Kinds of virtual file.
enum FileKind : DWORD {
    kKindNone = 0,
    kKindBlockReal = 1,       // download engine, opened on a real file ("block")
    kKindPlayer = 2,          // player ("player")
    kKindBlockGenerated = 3,  // download engine with a generated handle
};

// An overlapped player read handed to the completion-port read thread, and its
// outcome once the thread has run it.
struct IocpReadRequest {
    HANDLE port = nullptr;
    ULONG_PTR key = 0;
    OVERLAPPED *overlapped = nullptr;
    DWORD bytes = 0;
    void *buffer = nullptr;

    BOOL succeeded = FALSE;
    DWORD bytesRead = 0;
    DWORD error = 0;  // last error of a failed read
};

// One per open virtual file, keyed in Handle2Info by the caller's handle. Shared:
// every operation working on it holds a reference, so a record closed during a
// read lives until the read ends.
class CFileInfo {
public:
    std::string m_contentId;  // lower-cased content ID
    DWORD m_kind = kKindNone;
    DWORD m_position = 0;  // guarded by m_positionLock
    DWORD m_lastNotifiedBlock = 0xFFFFFFFF;
    DWORD m_lastNotifiedPiece = 0xFFFFFFFF;
    CLock m_positionLock;     // held for a whole read, waits included
    HANDLE m_port = nullptr;  // completion port associated by the caller
    ULONG_PTR m_completionKey = 0;
    DWORD m_fileSize = 0;                                     // media file size from the block-info file
    std::list<std::shared_ptr<IocpReadRequest>> m_readQueue;  // guarded by m_queueLock
    CLock m_queueLock;
    BitSet2048 m_blockBits;     // bit i: block i is in the page file
    HandleIdentity m_identity;  // what the handle named when it opened
};

}  // namespace quillon

#include "threads/inter_module_thread.h"

#include <algorithm>
#include <cstring>

#include "diag/global_log.h"
#include "quillon.h"

namespace quillon {

CThreadForInterModule::CThreadForInterModule()
    : m_acceptedIds{QUILLON_MSG_WAIT_NOTICE,   QUILLON_MSG_BLOCK_CHANGE, WM_LOCALBITSETCHECKCOMPLETE,
                    QUILLON_MSG_BLOCK_DROPPED, QUILLON_MSG_WAIT_FAILED,  QUILLON_MSG_FOREIGN}
{
    m_queueReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WriteGlobalLog("GloableVer", " CThreadForInterModule");
}

CThreadForInterModule::~CThreadForInterModule()
{
    if (m_queueReady != nullptr)
        CloseHandle(m_queueReady);
}

bool CThreadForInterModule::RegisterReceiver(WORD id, DWORD thread)
{
    if (std::find(m_acceptedIds.begin(), m_acceptedIds.end(), id) == m_acceptedIds.end())
        return false;
    if (id == WM_LOCALBITSETCHECKCOMPLETE) {
        CWorkerThread *scan = m_localScan;
        if (scan != nullptr)
            scan->Start(nullptr);  // does nothing while a scan runs
    }
    CLockGuard guard(m_tableLock);
    try {
        m_receivers.emplace(id, thread);  // equal keys keep insertion order
    } catch (...) {
        return false;
    }
    return true;
}

std::vector<DWORD> CThreadForInterModule::ReceiversOf(WORD id)
{
    std::vector<DWORD> out;
    CLockGuard guard(m_tableLock);
    try {
        auto range = m_receivers.equal_range(id);
        for (auto it = range.first; it != range.second; ++it)
            out.push_back(it->second);
    } catch (...) {
        out.clear();
    }
    return out;
}

bool CThreadForInterModule::StartRelay(const char *name)
{
    if (m_queueReady != nullptr)
        ResetEvent(m_queueReady);
    if (!Start(name))
        return false;
    if (m_queueReady != nullptr) {
        // The relay sets the event as soon as its queue exists; a thread that
        // dies first never does, so the wait has a limit.
        WaitForSingleObject(m_queueReady, 5000);
    }
    return true;
}

DWORD CThreadForInterModule::Run()
{
    MSG msg;
    std::memset(&msg, 0, sizeof msg);
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
    if (m_queueReady != nullptr)
        SetEvent(m_queueReady);
    for (;;) {
        BOOL r = GetMessageA(&msg, nullptr, 0, 0);
        if (r == 0)
            return 0;
        if (r == -1)
            continue;
        Forward(msg);
    }
}

void CThreadForInterModule::Forward(const MSG &msg)
{
    switch (msg.message) {
    case QUILLON_MSG_WAIT_NOTICE:
    case QUILLON_MSG_BLOCK_CHANGE:
    case QUILLON_MSG_WAIT_FAILED:
    case QUILLON_MSG_FOREIGN:
        for (DWORD receiver : ReceiversOf(static_cast<WORD>(msg.message)))
            PostThreadMessageA(receiver, msg.message, msg.wParam, msg.lParam);
        break;
    case WM_LOCALBITSETCHECKCOMPLETE: {
        // lParam records of 552 bytes; a count whose size does not fit a signed
        // 32-bit value is not forwarded.
        unsigned long long size =
            static_cast<unsigned long long>(static_cast<DWORD>(msg.lParam)) * sizeof(LocalBitsetEntry);
        if (msg.wParam != 0 && size <= 0x7FFFFFFFull)
            ForwardCopies(msg, static_cast<SIZE_T>(size));
        if (msg.wParam != 0)
            HeapFree(GetProcessHeap(), 0, reinterpret_cast<void *>(msg.wParam));
        break;
    }
    case QUILLON_MSG_BLOCK_DROPPED:
        if (msg.wParam != 0) {
            ForwardCopies(msg, sizeof(DroppedBlockEntry));
            HeapFree(GetProcessHeap(), 0, reinterpret_cast<void *>(msg.wParam));
        }
        break;
    default:
        break;  // not a relayed id
    }
}

void CThreadForInterModule::ForwardCopies(const MSG &msg, SIZE_T size)
{
    for (DWORD receiver : ReceiversOf(static_cast<WORD>(msg.message))) {
        void *copy = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size == 0 ? 1 : size);
        if (copy == nullptr)
            continue;  // this receiver misses the message; the others still get theirs
        if (size != 0)
            std::memcpy(copy, reinterpret_cast<const void *>(msg.wParam), size);
        // A copy is the receiver's only once delivered; one that cannot be
        // posted would otherwise leak.
        if (!PostThreadMessageA(receiver, msg.message, reinterpret_cast<WPARAM>(copy), msg.lParam))
            HeapFree(GetProcessHeap(), 0, copy);
    }
}

}  // namespace quillon

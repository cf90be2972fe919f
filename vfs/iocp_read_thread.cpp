#include "vfs/iocp_read_thread.h"

#include <memory>

#include "vfs/file_access_mgr.h"

namespace quillon {

CIocpReadThread::CIocpReadThread(CFileAccessMgr &manager)
    : m_manager(manager), m_ready(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

CIocpReadThread::~CIocpReadThread()
{
    if (m_ready)
        CloseHandle(m_ready);
}

void CIocpReadThread::EnsureRunning()
{
    if (IsRunning())
        return;
    if (m_ready)
        ResetEvent(m_ready);
    if (Start("iocp read thread start") && m_ready)
        WaitForSingleObject(m_ready, 5000);
}

DWORD CIocpReadThread::Run()
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
    if (m_ready)
        SetEvent(m_ready);
    for (;;) {
        BOOL r = GetMessageA(&msg, nullptr, 0, 0);
        if (r == 0)
            return 0;
        if (r == -1 || msg.message != kReadRequestMessage || msg.lParam == 0)
            continue;
        std::shared_ptr<IocpReadRequest> request(reinterpret_cast<IocpReadRequest *>(msg.lParam));
        HANDLE h = reinterpret_cast<HANDLE>(msg.wParam);
        std::shared_ptr<CFileInfo> info = m_manager.FindFileInfo(h);
        if (!info)
            continue;  // closed before its turn: dropped
        m_manager.CompleteCompletionPortRead(h, request, info);
    }
}

}  // namespace quillon

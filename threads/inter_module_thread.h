#pragma once
// The relay thread: parts of the library post notices to it; it forwards each
// to every host thread registered for the message id through RegMessageRecv.
#include <windows.h>

#include <map>
#include <vector>

#include "threads/lock.h"
#include "threads/worker_thread.h"

namespace quillon {

class CThreadForInterModule : public CWorkerThread {
public:
    CThreadForInterModule();
    ~CThreadForInterModule() override;

    // Records that thread wants messages with id; false for an id that cannot be
    // registered. A registration for 0x40C also starts the local scan. Entries
    // are never removed while the object lives; a thread registered twice gets
    // every message twice.
    bool RegisterReceiver(WORD id, DWORD thread);

    // Starts the relay thread and returns once its message queue exists (or the
    // thread has ended), so that no notice posted right after is refused.
    bool StartRelay(const char *name);

    // The object whose Start() a 0x40C registration calls; null: none yet.
    void SetLocalScan(CWorkerThread *scan) { m_localScan = scan; }

    // Receivers of id in registration order.
    std::vector<DWORD> ReceiversOf(WORD id);

protected:
    DWORD Run() override;

private:
    void Forward(const MSG &msg);
    void ForwardCopies(const MSG &msg, SIZE_T size);

    CLock m_tableLock{kRankLeaf, "relay receiver table lock"};  // guards m_receivers; never held while posting
    std::multimap<WORD, DWORD> m_receivers;
    std::vector<WORD> m_acceptedIds;
    CWorkerThread *volatile m_localScan = nullptr;
    HANDLE m_queueReady = nullptr;
};

}  // namespace quillon

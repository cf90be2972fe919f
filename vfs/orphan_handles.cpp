#include "vfs/orphan_handles.h"

#include <new>

namespace quillon {

bool COrphanHandles::Add(HANDLE h, const HandleIdentity &identity)
{
    bool added = true;
    m_lock.EnterExclusive();
    try {
        if (m_handles.insert_or_assign(reinterpret_cast<ULONG_PTR>(h), identity).second)
            InterlockedIncrement(&m_count);
    } catch (...) {
        added = false;
    }
    m_lock.LeaveExclusive();
    return added;
}

COrphanHandles::Match COrphanHandles::Check(HANDLE h)
{
    if (m_count == 0)
        return Match::kNone;
    const ULONG_PTR key = reinterpret_cast<ULONG_PTR>(h);
    HandleIdentity held;
    m_lock.EnterShared();
    auto it = m_handles.find(key);
    const bool found = it != m_handles.end();
    if (found)
        held = it->second;
    m_lock.LeaveShared();
    if (!found)
        return Match::kNone;
    if (IdentityOf(h) == held)
        return Match::kOrphan;

    // Forgotten unless another thread has just held the value anew.
    m_lock.EnterExclusive();
    it = m_handles.find(key);
    if (it != m_handles.end() && it->second == held) {
        m_handles.erase(it);
        InterlockedDecrement(&m_count);
    }
    m_lock.LeaveExclusive();
    return Match::kStale;
}

bool COrphanHandles::Remove(HANDLE h)
{
    if (m_count == 0)
        return false;
    m_lock.EnterExclusive();
    bool removed = m_handles.erase(reinterpret_cast<ULONG_PTR>(h)) != 0;
    if (removed)
        InterlockedDecrement(&m_count);
    m_lock.LeaveExclusive();
    return removed;
}

COrphanHandles &OrphanHandles()
{
    // Never destroyed: replacements may still ask while static objects of the
    // module are being destroyed at unload.
    alignas(COrphanHandles) static unsigned char storage[sizeof(COrphanHandles)];
    static COrphanHandles *orphans = new (storage) COrphanHandles;
    return *orphans;
}

}  // namespace quillon

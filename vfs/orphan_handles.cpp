/*
 * Maps handle values to what they named when added, so that a value the system has reused is told
 * from the orphan itself. m_count follows the map's size under the exclusive lock, letting Check
 * and Remove return unlocked while nothing is held. Check drops an entry that no longer matches.
 */
#include "vfs/orphan_handles.h"

#include <new>

namespace quillon {

bool COrphanHandles::Add(HANDLE h, const HandleIdentity &identity)
{
    bool added = true;
    AcquireSRWLockExclusive(&m_lock);
    try {
        // Adding a value already held replaces its identity and leaves the count, since second is
        // true only for a new key.
        if (m_handles.insert_or_assign(reinterpret_cast<ULONG_PTR>(h), identity).second)
            InterlockedIncrement(&m_count);
    } catch (...) {
        added = false;
    }
    ReleaseSRWLockExclusive(&m_lock);
    return added;
}

COrphanHandles::Match COrphanHandles::Check(HANDLE h)
{
    if (m_count == 0)
        return Match::kNone;
    const ULONG_PTR key = reinterpret_cast<ULONG_PTR>(h);
    HandleIdentity held;
    AcquireSRWLockShared(&m_lock);
    auto it = m_handles.find(key);
    const bool found = it != m_handles.end();
    if (found)
        held = it->second;
    ReleaseSRWLockShared(&m_lock);
    if (!found)
        return Match::kNone;
    // The system is asked outside the lock, with the copy, so the entry may have changed by the
    // time it is looked up again below.
    if (IdentityOf(h) == held)
        return Match::kOrphan;

    // Forgotten unless another thread has just held the value anew.
    AcquireSRWLockExclusive(&m_lock);
    it = m_handles.find(key);
    if (it != m_handles.end() && it->second == held) {
        m_handles.erase(it);
        InterlockedDecrement(&m_count);
    }
    ReleaseSRWLockExclusive(&m_lock);
    return Match::kStale;
}

bool COrphanHandles::Remove(HANDLE h)
{
    if (m_count == 0)
        return false;
    AcquireSRWLockExclusive(&m_lock);
    bool removed = m_handles.erase(reinterpret_cast<ULONG_PTR>(h)) != 0;
    if (removed)
        InterlockedDecrement(&m_count);
    ReleaseSRWLockExclusive(&m_lock);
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

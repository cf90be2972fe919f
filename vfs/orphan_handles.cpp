#include "vfs/orphan_handles.h"

#include <new>

namespace quillon {

bool COrphanHandles::Add(HANDLE h)
{
    bool added = true;
    AcquireSRWLockExclusive(&m_lock);
    try {
        if (m_handles.insert(reinterpret_cast<ULONG_PTR>(h)).second)
            InterlockedIncrement(&m_count);
    } catch (...) {
        added = false;
    }
    ReleaseSRWLockExclusive(&m_lock);
    return added;
}

bool COrphanHandles::Contains(HANDLE h)
{
    if (m_count == 0)
        return false;
    AcquireSRWLockShared(&m_lock);
    bool found = m_handles.count(reinterpret_cast<ULONG_PTR>(h)) != 0;
    ReleaseSRWLockShared(&m_lock);
    return found;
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

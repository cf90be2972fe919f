#pragma once
// Virtual handles that were still open when the library stopped. The bytes
// behind such a handle are the placeholder's, never the media's, so until the
// player closes it its reads and writes fail (ERROR_OPERATION_ABORTED) instead
// of reaching the real file. While any is held the file hooks stay installed.
#include <windows.h>

#include <set>

namespace quillon {

class COrphanHandles {
public:
    COrphanHandles() = default;
    COrphanHandles(const COrphanHandles &) = delete;
    COrphanHandles &operator=(const COrphanHandles &) = delete;

    // False when there was no memory for it.
    bool Add(HANDLE h);
    // Costs one read while none is held (every call of the process asks).
    bool Contains(HANDLE h);
    // True when h was held; it is forgotten.
    bool Remove(HANDLE h);
    bool Empty() const { return m_count == 0; }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::set<ULONG_PTR> m_handles;
    volatile LONG m_count = 0;
};

COrphanHandles &OrphanHandles();

}  // namespace quillon

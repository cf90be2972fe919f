#pragma once
// Virtual handles that were still open when the library stopped. The bytes
// behind such a handle are the placeholder's, never the media's, so until the
// player closes it its reads and writes fail (ERROR_OPERATION_ABORTED) instead
// of reaching the real file. While any is held the file hooks stay installed.
//
// Each is held with what its value named at the stop: a value that names
// something else by now (the orphan was closed by a path the hooks did not
// see, and the system gave the value to a new handle) is forgotten, so that
// the new handle works as without the library.
#include <windows.h>

#include <map>

#include "threads/lock.h"
#include "vfs/handle_identity.h"

namespace quillon {

class COrphanHandles {
public:
    COrphanHandles() = default;
    COrphanHandles(const COrphanHandles &) = delete;
    COrphanHandles &operator=(const COrphanHandles &) = delete;

    // False when there was no memory for it.
    bool Add(HANDLE h, const HandleIdentity &identity);

    enum class Match {
        kNone,    // not an orphan
        kOrphan,  // the orphan itself: its calls fail
        kStale,   // the value was an orphan's and names something else now;
                  // it is forgotten
    };
    // Costs one read while none is held (every call of the process asks), and
    // a question to the system only for a value that is held.
    Match Check(HANDLE h);
    // True when h was held; it is forgotten.
    bool Remove(HANDLE h);
    bool Empty() const { return m_count == 0; }

private:
    CTableLock m_lock{kRankLeaf, "orphan handle table lock"};
    std::map<ULONG_PTR, HandleIdentity> m_handles;
    volatile LONG m_count = 0;
};

COrphanHandles &OrphanHandles();

}  // namespace quillon

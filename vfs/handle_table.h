#pragma once
// The table of open virtual handles: each handle's record, under a slim
// reader/writer lock of leaf rank (held only for a lookup, an insertion, a
// removal or a copy, with nothing taken under it).
//
// The table alone counts its handles in the process's virtual-handle filter
// (vfs/virtual_handle_filter.h): a handle is added before its open returns it
// and removed when its record leaves the table.
#include <windows.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "diag/status.h"
#include "threads/lock.h"
#include "vfs/file_info.h"
#include "vfs/handle_identity.h"

namespace quillon {

class CHandleTable {
public:
    CHandleTable() = default;
    CHandleTable(const CHandleTable &) = delete;
    CHandleTable &operator=(const CHandleTable &) = delete;

    // The record of a virtual handle, or empty. A handle whose filter bucket
    // is empty is answered without the lock.
    std::shared_ptr<CFileInfo> Find(HANDLE handle);
    // Enters a record under a handle, replacing an earlier one. Fails with
    // ERROR_OPERATION_ABORTED once a stop began (the set of virtual handles is
    // final then), with ERROR_NOT_ENOUGH_MEMORY without memory.
    Status Insert(HANDLE handle, const std::shared_ptr<CFileInfo> &info);
    // Removes and returns the record of a handle, or empty.
    std::shared_ptr<CFileInfo> Remove(HANDLE handle);
    size_t Count();

    // From now on no record is entered. Set under the lock, so that an insert
    // either came before it or fails.
    void BeginStop();
    bool Stopping() const { return m_stopping; }
    // The flag itself, for a reader that looks at it while it waits.
    const volatile bool &StoppingFlag() const { return m_stopping; }

    // The records whose reads complete through port, in ascending handle
    // order. False, and owners empty, when there is no memory for the list.
    bool RecordsOnPort(HANDLE port, std::vector<std::shared_ptr<CFileInfo>> &owners);
    // Every handle with what it named when it opened, in ascending order.
    // False, and handles empty, when there is no memory for the list.
    bool Handles(std::vector<std::pair<HANDLE, HandleIdentity>> &handles);
    // Empties the table and hands its records over, without allocating (real
    // handles are not closed).
    std::map<ULONG_PTR, std::shared_ptr<CFileInfo>> TakeAll();

private:
    CTableLock m_lock{kRankLeaf, "handle table lock"};
    volatile bool m_stopping = false;  // set by BeginStop, under m_lock
    // Every handle in it is counted in VirtualHandleFilter() while it is.
    std::map<ULONG_PTR, std::shared_ptr<CFileInfo>> m_records;
};

}  // namespace quillon

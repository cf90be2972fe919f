#include "vfs/handle_table.h"

#include <new>
#include <stdexcept>

#include "vfs/virtual_handle_filter.h"

namespace quillon {

namespace {

// Room for n elements in list, or false when there is no memory for it.
template <typename T> bool Reserve(std::vector<T> &list, size_t n)
{
    try {
        list.reserve(n);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
}

}  // namespace

std::shared_ptr<CFileInfo> CHandleTable::Find(HANDLE handle)
{
    if (!VirtualHandleFilter().MayBeVirtual(handle))
        return {};
    const ULONG_PTR key = reinterpret_cast<ULONG_PTR>(handle);
    std::shared_ptr<CFileInfo> found;
    m_lock.EnterShared();
    auto it = m_records.find(key);
    if (it != m_records.end())
        found = it->second;
    m_lock.LeaveShared();
    return found;
}

Status CHandleTable::Insert(HANDLE handle, const std::shared_ptr<CFileInfo> &info)
{
    Status inserted = Status::Done();
    m_lock.EnterExclusive();
    if (m_stopping) {
        m_lock.LeaveExclusive();
        return Status::Failed(ERROR_OPERATION_ABORTED);  // the set of virtual handles is final once a stop began
    }
    try {
        const ULONG_PTR key = reinterpret_cast<ULONG_PTR>(handle);
        auto result = m_records.emplace(key, info);
        if (result.second)
            VirtualHandleFilter().Add(handle);
        else
            result.first->second = info;
    } catch (const std::bad_alloc &) {
        inserted = Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    m_lock.LeaveExclusive();
    return inserted;
}

std::shared_ptr<CFileInfo> CHandleTable::Remove(HANDLE handle)
{
    std::shared_ptr<CFileInfo> removed;
    m_lock.EnterExclusive();
    const ULONG_PTR key = reinterpret_cast<ULONG_PTR>(handle);
    auto it = m_records.find(key);
    if (it != m_records.end()) {
        removed = std::move(it->second);
        m_records.erase(it);
        VirtualHandleFilter().Remove(handle);
    }
    m_lock.LeaveExclusive();
    return removed;
}

size_t CHandleTable::Count()
{
    m_lock.EnterShared();
    size_t n = m_records.size();
    m_lock.LeaveShared();
    return n;
}

void CHandleTable::BeginStop()
{
    m_lock.EnterExclusive();
    m_stopping = true;
    m_lock.LeaveExclusive();
}

bool CHandleTable::RecordsOnPort(HANDLE port, std::vector<std::shared_ptr<CFileInfo>> &owners)
{
    owners.clear();
    m_lock.EnterShared();
    // Room for every record first: the copies below then cannot fail.
    const bool room = Reserve(owners, m_records.size());
    if (room) {
        for (const auto &entry : m_records)
            if (entry.second->m_port == port)
                owners.push_back(entry.second);
    }
    m_lock.LeaveShared();
    return room;
}

bool CHandleTable::Handles(std::vector<std::pair<HANDLE, HandleIdentity>> &handles)
{
    handles.clear();
    m_lock.EnterShared();
    const bool room = Reserve(handles, m_records.size());
    if (room) {
        for (const auto &entry : m_records)
            handles.emplace_back(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(entry.first)),
                                 entry.second->m_identity);
    }
    m_lock.LeaveShared();
    return room;
}

std::map<ULONG_PTR, std::shared_ptr<CFileInfo>> CHandleTable::TakeAll()
{
    std::map<ULONG_PTR, std::shared_ptr<CFileInfo>> records;
    m_lock.EnterExclusive();
    records.swap(m_records);
    for (const auto &entry : records)
        VirtualHandleFilter().Remove(reinterpret_cast<HANDLE>(entry.first));
    m_lock.LeaveExclusive();
    return records;
}

}  // namespace quillon

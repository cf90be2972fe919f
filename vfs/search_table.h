#pragma once
// The directory of each open FindFirstFile search that may list virtual files,
// so that FindNextFile can name the file an entry stands for.
#include <windows.h>

#include <map>
#include <new>
#include <string>

#include "diag/status.h"
#include "threads/lock.h"

namespace quillon {

class CSearchTable {
public:
    CSearchTable() = default;
    CSearchTable(const CSearchTable &) = delete;
    CSearchTable &operator=(const CSearchTable &) = delete;

    // False when there is no memory for it (the search is then not amended).
    bool Add(HANDLE search, const std::wstring &directory)
    {
        CLockGuard guard(m_lock);
        try {
            if (m_directories.emplace(search, directory).second)
                InterlockedIncrement(&m_count);
            else
                m_directories[search] = directory;
            return true;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    // True with the search's directory; false for a search not kept;
    // ERROR_NOT_ENOUGH_MEMORY when the directory cannot be copied.
    Result<bool> Find(HANDLE search, std::wstring &directory)
    {
        CLockGuard guard(m_lock);
        auto found = m_directories.find(search);
        if (found == m_directories.end())
            return false;
        try {
            directory = found->second;
        } catch (const std::bad_alloc &) {
            return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
        }
        return true;
    }
    void Remove(HANDLE search)
    {
        CLockGuard guard(m_lock);
        if (m_directories.erase(search) != 0)
            InterlockedDecrement(&m_count);
    }
    // Read without the lock: a search of no interest is passed on at once.
    bool Empty() const { return m_count == 0; }

private:
    CLock m_lock{kRankLeaf, "search table"};  // held for a lookup, nothing under it
    std::map<HANDLE, std::wstring> m_directories;  // guarded by m_lock
    volatile LONG m_count = 0;
};

}  // namespace quillon

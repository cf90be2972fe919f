#pragma once
// Which handle values may be virtual files': open virtual handles counted per
// bucket of handle values, for the life of the process rather than of one
// manager. A call on a handle whose bucket is empty (nearly every call of the
// process) is told apart from this alone, without entering the call gate or
// taking a lock, and goes straight to the real function.
//
// Counted by the manager's handle table (vfs/handle_table.h) alone: a handle
// is added before its open returns it and removed when its record leaves the
// table, so while a handle is virtual its bucket is never empty. A non-empty bucket says only "maybe":
// the table decides.
#include <windows.h>

namespace quillon {

class CVirtualHandleFilter {
public:
    constexpr CVirtualHandleFilter() { }
    CVirtualHandleFilter(const CVirtualHandleFilter &) = delete;
    CVirtualHandleFilter &operator=(const CVirtualHandleFilter &) = delete;

    bool MayBeVirtual(HANDLE h) const { return m_counts[BucketOf(h)] != 0; }
    void Add(HANDLE h) { InterlockedIncrement(&m_counts[BucketOf(h)]); }
    void Remove(HANDLE h) { InterlockedDecrement(&m_counts[BucketOf(h)]); }

private:
    static constexpr unsigned kBuckets = 4096;
    // Handle values are multiples of 4.
    static unsigned BucketOf(HANDLE h)
    {
        return static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(h) >> 2) & (kBuckets - 1);
    }
    volatile LONG m_counts[kBuckets] = {};
};

// The process's filter. Constant-initialised.
extern CVirtualHandleFilter g_virtualHandleFilter;
inline CVirtualHandleFilter &VirtualHandleFilter()
{
    return g_virtualHandleFilter;
}

}  // namespace quillon

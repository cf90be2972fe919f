#pragma once
// Overlapped reads of virtual files bound to the thread pool (CreateThreadpoolIo).
// The pool learns of completions through a port of its own, to which the
// system binds the file; the library cannot post to that port. So the pool's
// I/O object is made with a callback of the library's (its context a
// CPoolBinding holding the caller's callback and context), and each served read
// queues one real completion on the file: a read of 0 bytes whose completion
// carries the caller's OVERLAPPED. The pool runs the library's callback, which
// hands the caller's callback the outcome the OVERLAPPED holds (the served
// read's error and count). StartThreadpoolIo and CancelThreadpoolIo stay the
// pool's own: one completion per served read, as a real read makes.
#include <windows.h>

#include <map>

#include "diag/status.h"
#include "threads/lock.h"
#include "vfs/file_info.h"
#include "vfs/real_functions.h"

namespace quillon {

// One per pool I/O object made for a virtual handle. Counted: one reference
// for the object until CloseThreadpoolIo, one for each completion queued and
// not yet handed to the caller's callback; the last release deletes it.
class CPoolBinding {
public:
    CPoolBinding(HANDLE file, PTP_WIN32_IO_CALLBACK callback, PVOID context)
        : m_file(file), m_callback(callback), m_context(context)
    {
    }
    CPoolBinding(const CPoolBinding &) = delete;
    CPoolBinding &operator=(const CPoolBinding &) = delete;

    // The callback the pool runs for every completion on the file.
    static VOID CALLBACK Completed(PTP_CALLBACK_INSTANCE instance, PVOID context, PVOID overlapped, ULONG result,
                                   ULONG_PTR bytes, PTP_IO io);

    void AddRef() { InterlockedIncrement(&m_refs); }
    void Release()
    {
        if (InterlockedDecrement(&m_refs) == 0)
            delete this;
    }
    // A completion queued by the library is on its way.
    void AddQueued()
    {
        AddRef();
        InterlockedIncrement(&m_queued);
    }
    // True (and one queued completion fewer) when one is on its way.
    bool TakeQueued();

    const HANDLE m_file;
    IO_STATUS_BLOCK m_scratch = {};  // the status of the 0-byte reads, never read

private:
    ~CPoolBinding() = default;

    const PTP_WIN32_IO_CALLBACK m_callback;
    const PVOID m_context;
    volatile LONG m_refs = 1;
    volatile LONG m_queued = 0;
};

class CThreadpoolReads {
public:
    CThreadpoolReads() = default;
    CThreadpoolReads(const CThreadpoolReads &) = delete;
    CThreadpoolReads &operator=(const CThreadpoolReads &) = delete;

    // The pool I/O object for a virtual handle, made by the real function with
    // the library's callback and kept in the record; a failure of the real
    // function carries its error.
    Result<PTP_IO> Create(HANDLE h, CFileInfo &record, PTP_WIN32_IO_CALLBACK callback, PVOID context,
                          PTP_CALLBACK_ENVIRON environment, PFN_CreateThreadpoolIo realCreate);
    // The binding of a pool I/O object that Create made, taken out of the
    // table (the caller releases it after the real close), or null.
    CPoolBinding *Forget(PTP_IO io);
    bool Empty() const { return m_count == 0; }
    // Queues the completion of a read served on a pool-bound record, whose
    // OVERLAPPED holds its outcome. REQUIRES: the record's position lock.
    void PostCompletion(HANDLE h, CFileInfo &record, OVERLAPPED *overlapped);

private:
    CLock m_lock{kRankLeaf, "thread-pool bindings"};  // held for a lookup, nothing under it
    std::map<PTP_IO, CPoolBinding *> m_bindings;  // guarded by m_lock
    volatile LONG m_count = 0;                    // entries of m_bindings
};

}  // namespace quillon

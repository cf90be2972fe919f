#pragma once
// CFileAccessMgr: the one file access manager of the process. Every replaced
// file function calls the operation of the same name (GetQueuedCompletionStatus
// waits itself and hands its result to TranslateCompletion); the operation
// serves calls about virtual files (Serve(value), vfs/served.h) and passes all
// others to the real function (PassThrough()).
//
// The manager owns the handle table (CHandleTable, vfs/handle_table.h), keeps
// the block-manager table, the opens, seek, size and close, and is a front
// over the parts it owns, each handed only what it needs:
//   CContentReader (vfs/content_reader.h): reads from the block manager's
//     memory or the page file, waiting for missing data;
//   CReadNotices (vfs/read_notices.h): the read path's 0x40A, 0x40B and 0x40F
//     to the host and their records;
//   CBlockStore (storage/block_store.h): the contents' blocks, the one door
//     into storage: the download engine's writes assembled, checked and
//     stored, and the reads of a range from memory or the page file;
//   CCompletionPortReads (vfs/completion_port_reads.h): the completion-port
//     reads and their thread.
// ReadFile, ReadFileEx and WriteFile stay here as fronts: the record lookup,
// the position lock and the checks before the part is called.
//
// Lock order, outermost first. Each lock has this rank (diag/lock_order.h), and
// the test build checks every take: a thread takes a lock only below every
// lock it holds, or one it holds already (re-entry); a take against the order
// ends the process naming both locks.
//   200 library start/stop lock (host/start_stop.cpp)
//   190 hook install lock (m_installLock, here: serialises InstallHookAll)
//   180 manager lock (m_lock, here: the open path's table work and closes;
//       CCompletionPortReads is handed it and holds it while it takes a
//       finished read off a port's records)
//   160 record queue lock (CFileInfo::m_queueLock: the finished port reads and
//       the port; taken under the manager lock, never under a position lock: a
//       port read served on the caller's thread gives the position lock back
//       before it queues its outcome)
//   150 record position lock (CFileInfo::m_positionLock; taken by the fronts
//       and again by CContentReader, held for a whole read or write)
//   146 notice queue lock (threads/notice_queue.h; the first notice starts the
//       notice thread under it)
//   144 worker thread control lock (threads/worker_thread.h: start and stop)
//   140 scan log lock (held while a line goes to the scan's log sink)
//   130 write-protect event (machine-wide; reads and writes reach it only
//       through the block store and its page file set; a second hold by the
//       same thread, under the set's lock too, is a re-entry)
//   120 page file set lock
//   110 block manager lock
//   100 block-info lock (blockinfo/file_piece_info.h)
//    90 page file position lock (storage/page_file.h: a seek and its read or
//       write)
//     0 leaves: held only for a lookup, an insertion, a removal or a line,
//       with nothing taken under them, so they may be taken under any lock:
//       the handle table (CHandleTable, vfs/handle_table.h: a slim
//       reader/writer lock), the block-manager table (m_blockTableLock), the
//       orphan handle table, the data waiters, the read notice pool, the
//       player run cache, the relay's receiver table, the scan settings, a
//       worker thread's flag and handle locks, the write-protect event's make
//       lock and every file log.
// A call on a handle whose bucket of the process's virtual-handle filter is
// empty takes no lock at all (nearly every pass-through call never reaches the
// manager). The hook engine's own two locks (intercept/, slim locks that need
// no construction) are not ranked: the engine knows nothing of its clients.
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diag/log_sink.h"
#include "storage/block_store.h"
#include "threads/lock.h"
#include "vfs/completion_port_reads.h"
#include "vfs/content_reader.h"
#include "vfs/file_info.h"
#include "vfs/front_status.h"
#include "vfs/handle_table.h"
#include "vfs/media_extensions.h"
#include "vfs/read_notice.h"
#include "vfs/read_notices.h"
#include "vfs/real_functions.h"
#include "vfs/search_table.h"
#include "vfs/served.h"
#include "vfs/threadpool_reads.h"
#include "vfs/virtual_path.h"

namespace quillon {

class CBlockManager;
class CDataWaiters;
class CPageFileSet;
class IHookControl;

class CFileAccessMgr : public CLogSink {
public:
    // pageFiles: the process's page file set; quitFlag: the host's quit state,
    // read by every waiting read; waiters: where waiting reads sleep, woken by
    // arrivals and by changes of the quit state; hooks: who patches the import
    // slots (none: InstallHookAll and PrepareCompletionPorts install nothing,
    // Shutdown removes nothing); reals: the real functions the manager calls
    // itself (the process's table, which the hooks fill). All five outlive
    // the manager.
    CFileAccessMgr(CPageFileSet &pageFiles, const volatile bool &quitFlag, CDataWaiters &waiters,
                   IHookControl *hooks = nullptr, CRealFunctions &reals = RealFunctions());
    ~CFileAccessMgr() override;
    CFileAccessMgr(const CFileAccessMgr &) = delete;
    CFileAccessMgr &operator=(const CFileAccessMgr &) = delete;

    // Where the read path's notices (0x40A, 0x40B, 0x40F) go; set before the
    // hooks go in, it outlives the manager. False and no change for null.
    bool SetNoticeSink(INoticeSink *sink) { return m_notices.SetNoticeSink(sink); }
    // The host's root directory: narrow text is widened with the ANSI code
    // page. Kept as given; compared as vfs/virtual_path.h says (RootKey).
    void SetRootDir(const std::string &root);
    void SetRootDirW(const std::wstring &root);
    const std::wstring &RootDir() const { return m_rootDir; }

    // Patches the process's file functions to the replacement set and creates
    // the notice records. Runs once per start (InitialRootDir).
    void InstallHookAll();

    // ---- Opening virtual files (open_path.cpp) ----
    Served<HANDLE> CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile);
    Served<HANDLE> CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile);
    Served<HFILE> OpenFile(LPCSTR name, LPOFSTRUCT ofstruct, UINT style);
    // CreateFile2 and CreateFile2FromApp (create_file2.cpp): CreateFileW's open,
    // the record's attributes, flags and quality-of-service flags its flags.
    Served<HANDLE> CreateFile2(LPCWSTR path, DWORD access, DWORD share, DWORD disposition,
                               CreateFile2Parameters *parameters);
    Served<HANDLE> CreateFile2FromApp(LPCWSTR path, DWORD access, DWORD share, DWORD disposition,
                                      CreateFile2Parameters *parameters);
    // True when path, in any form the system opens (vfs/virtual_path.h), names
    // a virtual file: resolved, it holds the root, its extension is a media
    // one (not "bif"), no component is longer than a file system takes, and
    // its directory, named with a content ID, holds a block-info file whose
    // whole-file hash is that ID (compared case-insensitively). out then tells
    // the kind, the content, the block-info file and the media's size. False
    // for every other path (and before the root is set): a directory without
    // a block-info file is no content. Fails, so that the path is never taken
    // for an ordinary file, when it has a virtual file's form and its block-info
    // file is there but cannot be loaded or names another content
    // (ERROR_FILE_CORRUPT), or when memory runs short (ERROR_NOT_ENOUGH_MEMORY).
    // Reads the block-info file; takes no lock. A path whose final component
    // has no media extension is answered without the system's resolution.
    Result<bool> ClassifyVirtualPath(LPCWSTR path, VirtualPath &out);

    // ---- Reading (read_path.cpp, CContentReader) and writing (write_path.cpp, CBlockStore) ----
    Served<BOOL> ReadFile(HANDLE h, LPVOID buffer, DWORD n, LPDWORD bytesRead, LPOVERLAPPED overlapped);
    Served<BOOL> WriteFile(HANDLE h, LPCVOID buffer, DWORD n, LPDWORD written, LPOVERLAPPED overlapped);
    // NtReadFile of a virtual handle, served as ReadFile: at the position (no
    // offset, or the offsets that mean it) or at ByteOffset, the status block
    // filled, the event set and the APC routine queued as the system does.
    Served<LONG> NtReadFile(HANDLE h, HANDLE event, PIO_APC_ROUTINE apc, PVOID apcContext, PIO_STATUS_BLOCK io,
                            PVOID buffer, ULONG n, PLARGE_INTEGER byteOffset, PULONG key);
    // Runs an overlapped read for the completion-port read thread, queues its
    // outcome on the record and wakes the port.
    void CompleteCompletionPortRead(HANDLE h, const std::shared_ptr<IocpReadRequest> &request,
                                    const std::shared_ptr<CFileInfo> &record)
    {
        m_completionPorts.CompleteCompletionPortRead(h, request, record);
    }
    // Completes a queued read that the stopping read thread will not run:
    // FALSE, 0 bytes, ERROR_OPERATION_ABORTED, through the port as usual.
    void AbortCompletionPortRead(const std::shared_ptr<IocpReadRequest> &request,
                                 const std::shared_ptr<CFileInfo> &record)
    {
        m_completionPorts.AbortCompletionPortRead(request, record);
    }
    bool ReadThreadRunning() { return m_completionPorts.ReadThreadRunning(); }

    // ---- Positioning, size, close, completion ports (position_size_close.cpp) ----
    Served<DWORD> SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method);
    Served<BOOL> SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);
    Served<DWORD> GetFileSize(HANDLE h, LPDWORD sizeHigh);
    Served<BOOL> CloseHandle(HANDLE h);
    // h has just been handed out by the system: a record under its value that
    // names another object is left from a close the library did not see
    // (ntdll's NtClose, a function pointer taken before the hooks went in), and
    // goes, so that the new file is served as itself.
    void ForgetStaleRecord(HANDLE h);
    Served<BOOL> ReadFileEx(HANDLE, LPVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
    Served<BOOL> WriteFileEx(HANDLE, LPCVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
    Served<BOOL> GetOverlappedResult(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
    Served<HANDLE> CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key, DWORD threads);
    // What a GetQueuedCompletionStatus that returned result hands its caller:
    // a wake-up packet of this port becomes the next finished virtual read
    // queued on it; everything else is returned as it is (CCompletionPortReads).
    BOOL TranslateCompletion(HANDLE port, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED *overlapped, BOOL result)
    {
        const Served<Status> translated = m_completionPorts.TranslateCompletion(port, bytes, key, overlapped, result);
        return translated.passThrough ? result : ReportStatus(translated.value);
    }

    // ---- Size and information, other read paths (size_info.cpp) ----
    // A virtual handle's size is the media file's, from its block-info file;
    // the other fields come from the real placeholder file where there is one
    // and are made up consistently for a generated handle.
    Served<BOOL> GetFileSizeEx(HANDLE h, PLARGE_INTEGER size);
    Served<BOOL> GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION out);
    Served<BOOL> GetFileInformationByHandleEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID out, DWORD size);
    // FileStandardInformation, FileAllInformation, FilePositionInformation and
    // FileNetworkOpenInformation are answered for virtual handles (the other
    // classes from the placeholder; a generated handle also answers
    // FileBasicInformation).
    Served<LONG> NtQueryInformationFile(HANDLE h, PIO_STATUS_BLOCK status, PVOID out, ULONG size, ULONG infoClass);
    // Mapping a virtual file or reading it with ReadFileScatter would show the
    // placeholder's bytes: refused with ERROR_NOT_SUPPORTED.
    Served<HANDLE> CreateFileMappingA(HANDLE h, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                                      DWORD sizeLow, LPCSTR name);
    Served<HANDLE> CreateFileMappingW(HANDLE h, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                                      DWORD sizeLow, LPCWSTR name);
    Served<BOOL> ReadFileScatter(HANDLE h, FILE_SEGMENT_ELEMENT *segments, DWORD n, LPDWORD reserved,
                                 LPOVERLAPPED overlapped);
    // The same for ntdll's scatter read: STATUS_NOT_SUPPORTED.
    Served<LONG> NtReadFileScatter(HANDLE h, HANDLE event, PIO_APC_ROUTINE apc, PVOID apcContext, PIO_STATUS_BLOCK io,
                                   FILE_SEGMENT_ELEMENT *segments, ULONG n, PLARGE_INTEGER offset, PULONG key);

    // ---- Sizes by path (path_queries.cpp) ----
    // Each amends what the real call returned: an entry or attribute record
    // of a virtual file's path gets the media size (a directory's is left).
    // One that cannot tell for want of memory fails (ERROR_NOT_ENOUGH_MEMORY),
    // so that the caller's call fails rather than show the placeholder's size.
    Status AmendAttributes(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data);
    Status AmendAttributes(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data);
    // A search begun with pattern: its first entry, and the directory its
    // next entries are named in, kept until EndSearch.
    Status BeginSearch(HANDLE search, LPCWSTR pattern, WIN32_FIND_DATAW *first);
    Status BeginSearch(HANDLE search, LPCSTR pattern, WIN32_FIND_DATAA *first);
    Status AmendSearch(HANDLE search, WIN32_FIND_DATAW *next);
    Status AmendSearch(HANDLE search, WIN32_FIND_DATAA *next);
    void EndSearch(HANDLE search);
    // The media size of the virtual file a path names, or false for a path
    // that names none (one of a content whose block-info file is bad
    // included: the system's answer stands); fails only for want of memory.
    Result<bool> MediaSizeOfPath(LPCWSTR path, DWORD &mediaSize);
    // Whether an ntdll open (NtCreateFile, NtOpenFile) names a virtual file by
    // an absolute name: such an open would give a handle of the placeholder,
    // unknown to the library, and is refused. Fails as ClassifyVirtualPath
    // does: such an open is refused too, with that reason.
    Result<bool> NamesVirtualFile(POBJECT_ATTRIBUTES attributes);

    // ---- The thread pool (threadpool_reads.cpp) ----
    // A pool I/O object of a player handle completes its served reads through
    // the caller's callback; CloseThreadpoolIo of such an object lets go of
    // what the library kept for it (others are passed through).
    Served<PTP_IO> CreateThreadpoolIo(HANDLE h, PTP_WIN32_IO_CALLBACK callback, PVOID context,
                                      PTP_CALLBACK_ENVIRON environment);
    Served<BOOL> CloseThreadpoolIo(PTP_IO io);

    // The record of a virtual handle, or empty.
    std::shared_ptr<CFileInfo> FindFileInfo(HANDLE handle) { return m_handles.Find(handle); }
    // The block manager of a content ID (exact text), or empty.
    std::shared_ptr<CBlockManager> FindBlockManager(const std::string &contentId) { return m_store.Find(contentId); }
    // Wait statistics of a content: waits << 16 | seconds waited.
    DWORD GetDelayTmCnt(const char *contentId);

    bool Installed() const { return m_installed; }

    // The first step of a stop: every waiting read gives up at once (FALSE, 0
    // bytes, ERROR_OPERATION_ABORTED); from now on a read that would wait and
    // every write of a virtual file fail the same way, and no virtual file
    // opens (the open fails with that error). The read thread is stopped once
    // its read has given up. Calls on other handles go on reaching the real
    // functions.
    void BeginStop();
    bool Stopping() const { return m_handles.Stopping(); }
    // The handle of every open virtual file, with what it named when it
    // opened. After BeginStop the set is final. False, and handles empty,
    // when there is no memory for the list.
    bool VirtualHandles(std::vector<std::pair<HANDLE, HandleIdentity>> &handles) { return m_handles.Handles(handles); }

    // Stops the read thread, removes every hook (unless told to keep them),
    // wakes completion ports, clears the handle and block-manager tables (the
    // real functions stay known). Safe to run twice.
    void Shutdown(bool removeHooks = true);

    // CLogSink: the per-tag logs switched by "open_hook_log".
    bool LogEnabled() const override { return m_logSwitch != 0; }
    void LogV(const char *tag, const char *format, va_list args) override;
    DWORD LogSwitch() const { return m_logSwitch; }

    // Enters a record under a handle (the open path), replacing an earlier one.
    Status InsertFileInfo(HANDLE handle, const std::shared_ptr<CFileInfo> &info)
    {
        return m_handles.Insert(handle, info);
    }
    // Removes and returns the record of a handle (the close path), or empty.
    std::shared_ptr<CFileInfo> RemoveFileInfo(HANDLE handle) { return m_handles.Remove(handle); }
    size_t OpenFileCount() { return m_handles.Count(); }
    size_t BlockManagerCount() { return m_store.Count(); }

    CReadNotice *WaitNotice() const { return m_notices.WaitNotice(); }
    CReadNotice *BlockChangeNotice() const { return m_notices.BlockChangeNotice(); }

private:
    // Whether path, resolved as the system resolves it, lies under the root:
    // a search of a folder elsewhere lists no virtual file.
    Result<bool> PathUnderRoot(const std::wstring &path);
    template <typename FindData> Status AmendEntry(const std::wstring &directory, FindData *entry);
    template <typename FindData> Status BeginSearchOf(HANDLE search, const std::wstring &pattern, FindData *first);
    template <typename FindData> Status AmendSearchOf(HANDLE search, FindData *next);

    // Under the manager lock: the content's block manager exists afterwards,
    // or why it could not be made (CBlockStore::Open).
    Status EnsureBlockManager(const std::string &contentId, const std::wstring &bifPath);
    // CreateFileW and CreateFileA: path classified, the real open made with the
    // caller's own text (narrow, when the caller's call is CreateFileA).
    Served<HANDLE> OpenPath(LPCWSTR path, LPCSTR narrowPath, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE templateFile);
    // The real-handle and generated-handle halves of a virtual open.
    Served<HANDLE> OpenWithRealHandle(HANDLE real, const VirtualPath &path);
    Served<HANDLE> OpenWithGeneratedHandle(const VirtualPath &path);

    IHookControl *const m_hooks;
    CRealFunctions &m_reals;
    CDataWaiters &m_waiters;
    std::wstring m_rootDir;  // as given
    std::wstring m_rootKey;  // as compared (RootKey)
    CMediaExtensions m_mediaExtensions;
    CHandleTable m_handles;                  // the open virtual handles and their records
    CReadNotices m_notices;                  // the read path's notices to the host and their records
    CBlockStore m_store;                     // the contents' blocks: the one door into storage
    CContentReader m_reader;                 // reads of the content, waiting for missing data
    CCompletionPortReads m_completionPorts;  // the completion-port reads and their thread
    CThreadpoolReads m_threadpoolReads;      // reads completed through the thread pool
    CSearchTable m_searches;                 // searches that may list virtual files
    DWORD m_logSwitch = 0;
    volatile bool m_installed = false;
    CLock m_lock{kRankManager, "manager lock"};              // manager lock: open-path table work, closes
    CLock m_installLock{kRankInstall, "hook install lock"};  // serialises InstallHookAll; never held with another lock
};

}  // namespace quillon

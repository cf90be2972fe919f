#pragma once
// Lock-order checking. Every lock of the library has a rank and a name, given
// when it is made. Ranks fall from the outermost lock (highest) to the
// innermost: a thread may take a lock only when its rank is below the rank of
// every lock the thread holds, or when it holds that very lock already (the
// locks are re-entrant). A leaf (kRankLeaf) is taken last: nothing may be taken
// while one is held.
//
// With QUILLON_LOCK_ORDER_CHECK defined (the test build) each thread keeps the
// locks it holds, and a take against the order writes both locks' names to
// standard error and ends the process at once, before the take can wait.
// Without it every call here is empty and inlined away.
#include <cstdint>

namespace quillon {

// The ranks, outermost first. The comment at the top of
// vfs/file_access_mgr.h tells which lock is which and why they nest so.
enum LockRank : uint8_t {
    kRankLifecycle = 200,        // host/: start and stop of the library
    kRankInstall = 190,          // vfs: serialises InstallHookAll
    kRankManager = 180,          // vfs: the manager lock
    kRankRecordQueue = 160,      // vfs: a record's queue of finished port reads
    kRankRecordPosition = 150,   // vfs: a record's position, held for a whole read or write
    kRankNoticeQueue = 146,      // threads/: a notice queue (starts its thread under it)
    kRankThreadControl = 144,    // threads/: a worker thread's start and stop
    kRankScanLog = 140,          // scan/: held while a line goes to the scan's log sink
    kRankWriteEvent = 130,       // storage: the machine-wide write-protect event
    kRankPageFileSet = 120,      // storage: the page file set
    kRankBlockManager = 110,     // storage: a block manager
    kRankBlockInfo = 100,        // blockinfo/: a block-info file's tables
    kRankPageFilePosition = 90,  // storage: a page file's file position
    kRankLeaf = 0,               // held for a lookup or a line; nothing under it
};

#ifdef QUILLON_LOCK_ORDER_CHECK

// Called before the calling thread takes lock (identified by its address):
// reports a take against the order, then counts lock as held.
void LockOrderWillTake(const void *lock, LockRank rank, const char *name);
// Counts lock as held without checking the order: for a try that succeeded,
// which never waits and so cannot close a cycle.
void LockOrderTook(const void *lock, LockRank rank, const char *name);
// Called once the calling thread has given back one take of lock.
void LockOrderReleased(const void *lock);

// What a take against the order does: by default the two names go to standard
// error and the process ends. A test may set a handler of its own (null
// restores the default); the take then goes on and is counted as held.
// held: the held lock that outranks the one taken (or the reason, when the
// thread holds too many locks to keep count).
using LockOrderHandler = void (*)(const char *held, const char *taken);
LockOrderHandler SetLockOrderHandler(LockOrderHandler handler);

// Number of locks the calling thread holds (each re-entry counts).
unsigned LockOrderHeldCount();

constexpr bool kLockOrderChecked = true;

#else

inline void LockOrderWillTake(const void *, LockRank, const char *) { }
inline void LockOrderTook(const void *, LockRank, const char *) { }
inline void LockOrderReleased(const void *) { }
constexpr bool kLockOrderChecked = false;

#endif

}  // namespace quillon

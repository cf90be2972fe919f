// The per-thread record of held locks behind the lock-order check.
#include "diag/lock_order.h"

#ifdef QUILLON_LOCK_ORDER_CHECK

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quillon {

namespace {

struct HeldLock {
    const void *lock;
    const char *name;
    LockRank rank;
};

// Deeper than any path of the library goes (a read holds about six, counting
// re-entries); a thread past it is reported rather than left unchecked.
constexpr unsigned kMaxHeld = 48;

// Plain data, so the thread-local needs no constructor or destructor.
struct HeldLocks {
    HeldLock entries[kMaxHeld];
    unsigned count;
};
thread_local HeldLocks t_held;

std::atomic<LockOrderHandler> g_handler{nullptr};

void Report(const char *held, const char *taken)
{
    if (LockOrderHandler handler = g_handler.load()) {
        handler(held, taken);
        return;
    }
    std::fprintf(stderr, "lock order violated: took \"%s\" while holding \"%s\"\n", taken, held);
    std::fflush(stderr);
    std::abort();
}

void Push(HeldLocks &held, const void *lock, LockRank rank, const char *name)
{
    if (held.count == kMaxHeld) {
        Report("too many locks held to keep count", name);
        return;
    }
    held.entries[held.count++] = HeldLock{lock, name, rank};
}

}  // namespace

void LockOrderWillTake(const void *lock, LockRank rank, const char *name)
{
    HeldLocks &held = t_held;
    const HeldLock *outranked = nullptr;
    for (unsigned i = 0; i < held.count; ++i) {
        const HeldLock &h = held.entries[i];
        if (h.lock == lock) {
            outranked = nullptr;  // a re-entry never waits
            break;
        }
        if (h.rank <= rank && outranked == nullptr)
            outranked = &h;
    }
    if (outranked != nullptr)
        Report(outranked->name, name);
    Push(held, lock, rank, name);
}

void LockOrderTook(const void *lock, LockRank rank, const char *name)
{
    Push(t_held, lock, rank, name);
}

void LockOrderReleased(const void *lock)
{
    HeldLocks &held = t_held;
    // The latest take of it: releases need not come in the reverse order.
    for (unsigned i = held.count; i-- > 0;) {
        if (held.entries[i].lock == lock) {
            for (unsigned j = i + 1; j < held.count; ++j)
                held.entries[j - 1] = held.entries[j];
            --held.count;
            return;
        }
    }
}

LockOrderHandler SetLockOrderHandler(LockOrderHandler handler)
{
    return g_handler.exchange(handler);
}

unsigned LockOrderHeldCount()
{
    return t_held.count;
}

}  // namespace quillon

#endif

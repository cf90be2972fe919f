#pragma once
// What each thread of the stress test is doing, counters of operations by kind,
// the failures seen, and a watchdog that ends the process with every thread's
// state printed when the threads stop making progress (a deadlock).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace stress {

// One worker's state, written by the worker and read by the watchdog.
struct Slot {
    std::string name;
    std::atomic<const char *> op{"starting"};
    std::atomic<int> content{-1};
    std::atomic<uint32_t> handle{0}, position{0}, length{0};
    std::atomic<DWORD> since{0};
    std::atomic<uint64_t> ops{0};
    std::atomic<bool> finished{false};
};

struct Counters {
    std::atomic<uint64_t> opens{0}, closes{0}, openFailures{0};
    std::atomic<uint64_t> reads{0}, readBytes{0}, readsAtEnd{0}, readFailures{0};
    std::atomic<uint64_t> overlappedQueued{0}, overlappedDone{0}, overlappedEof{0}, overlappedFailures{0};
    std::atomic<uint64_t> seeks{0}, seekFailures{0}, sizes{0};
    std::atomic<uint64_t> writes{0}, writeBytes{0}, writeFailures{0}, blocksRewritten{0};
    std::atomic<uint64_t> passThroughReads{0}, delayQueries{0};
    std::atomic<uint64_t> waitNotices{0}, blockChanges{0}, waitFailedNotices{0};
    std::atomic<uint64_t> wrongBytes{0};
};

class Board {
public:
    explicit Board(size_t slots) : slots_(slots) { }

    Slot &At(size_t i) { return slots_[i]; }
    size_t Size() const { return slots_.size(); }
    Counters &Count() { return counters_; }
    uint64_t Progress() const { return progress_.load(); }

    void Begin(Slot &s, const char *op, int content, HANDLE h, uint32_t position, uint32_t length)
    {
        s.content = content;
        s.handle = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(h));
        s.position = position;
        s.length = length;
        s.since = GetTickCount();
        s.op = op;
    }
    // counts: an operation of the test, not a wait for work.
    void End(Slot &s, bool counts = true)
    {
        s.op = "idle";
        s.since = GetTickCount();
        if (counts) {
            ++s.ops;
            ++progress_;
        }
    }

    // A failure of the model or of a call; the first ones are kept as text.
    void Fail(const Slot &s, const std::string &what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++failures_;
        if (notes_.size() < 40)
            notes_.push_back(s.name + ": " + what);
    }
    uint64_t Failures()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_;
    }
    std::vector<std::string> Notes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return notes_;
    }

    void PrintStates(FILE *out)
    {
        const DWORD now = GetTickCount();
        for (const Slot &s : slots_) {
            std::fprintf(out,
                         "  %-14s %-26s content %2d handle 0x%08x position %10u length %8u for %6.1f s, %llu ops%s\n",
                         s.name.c_str(), s.op.load(), s.content.load(), s.handle.load(), s.position.load(),
                         s.length.load(), static_cast<LONG>(now - s.since.load()) / 1000.0,
                         static_cast<unsigned long long>(s.ops.load()), s.finished ? " (ended)" : "");
        }
        std::fflush(out);
    }

private:
    std::vector<Slot> slots_;
    Counters counters_;
    std::atomic<uint64_t> progress_{0};
    std::mutex mutex_;
    uint64_t failures_ = 0;
    std::vector<std::string> notes_;
};

// Checks once a second. A worker inside one call for longer than stallMs, or
// no operation finished by any worker for stallMs, is taken for a deadlock:
// the states are printed and the process ends with exit code 3, since threads
// that hold the library's locks would hang the test's own teardown.
class Watchdog {
public:
    Watchdog(Board &board, DWORD stallMs, DWORD reportMs)
        : board_(board), stallMs_(stallMs), reportMs_(reportMs), stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        thread_ = CreateThread(nullptr, 0, &Watchdog::Loop, this, 0, nullptr);
    }
    ~Watchdog()
    {
        SetEvent(stop_);
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        CloseHandle(stop_);
    }

private:
    static DWORD WINAPI Loop(void *self)
    {
        static_cast<Watchdog *>(self)->Run();
        return 0;
    }
    void Run()
    {
        uint64_t last = board_.Progress();
        DWORD lastChange = GetTickCount(), lastReport = lastChange;
        while (WaitForSingleObject(stop_, 1000) == WAIT_TIMEOUT) {
            const DWORD now = GetTickCount();
            const uint64_t progress = board_.Progress();
            if (progress != last) {
                last = progress;
                lastChange = now;
            }
            const char *why =
                static_cast<LONG>(now - lastChange) > static_cast<LONG>(stallMs_) ? "no operation finished" : nullptr;
            for (size_t i = 0; i < board_.Size() && why == nullptr; ++i) {
                Slot &s = board_.At(i);
                const char *op = s.op.load();
                // Signed: the worker may have started its call after `now` was taken.
                const LONG inCall = static_cast<LONG>(GetTickCount() - s.since.load());
                if (!s.finished && std::string(op) != "idle" && inCall > static_cast<LONG>(stallMs_))
                    why = "a thread is stuck in one call";
            }
            if (why != nullptr) {
                std::printf("\nWATCHDOG: %s for more than %lu s; thread states:\n", why,
                            static_cast<unsigned long>(stallMs_ / 1000));
                board_.PrintStates(stdout);
                std::printf("WATCHDOG: ending the process\n");
                std::fflush(stdout);
                TerminateProcess(GetCurrentProcess(), 3);
            }
            if (reportMs_ != 0 && now - lastReport >= reportMs_) {
                lastReport = now;
                Counters &c = board_.Count();
                std::printf("[stress] %llu ops: %llu reads, %llu overlapped, %llu writes, %llu opens, %llu failures\n",
                            static_cast<unsigned long long>(progress), static_cast<unsigned long long>(c.reads.load()),
                            static_cast<unsigned long long>(c.overlappedDone.load()),
                            static_cast<unsigned long long>(c.writes.load()),
                            static_cast<unsigned long long>(c.opens.load()),
                            static_cast<unsigned long long>(board_.Failures()));
                std::fflush(stdout);
            }
        }
    }

    Board &board_;
    DWORD stallMs_, reportMs_;
    HANDLE stop_;
    HANDLE thread_ = nullptr;
};

}  // namespace stress

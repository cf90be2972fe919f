// Concurrency stress in one real host process: players reading four contents
// with plain and overlapped reads (through completion ports), seeking and
// asking sizes, download engines and re-writers delivering the contents, a
// thread opening and closing handles, and the host asking for wait statistics,
// all for a bounded time. Every successful read is checked against the source
// bytes; a watchdog ends the run with every thread's state when the threads
// stop making progress.
//   QUILLON_STRESS_SECONDS        duration of the run (default 20)
//   QUILLON_STRESS_STALL_SECONDS  no progress for this long is a deadlock (default 60)
//   QUILLON_STRESS_SEED           seed of the run (default: the tick count)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "reliability_host.h"
#include "stress_engine.h"
#include "stress_watch.h"

using testhost::Content;

namespace {

// Reads a decimal number from the environment. An unset or empty variable gives the fallback; text
// that does not begin with a number goes through strtoul and gives 0, not the fallback.
DWORD EnvNumber(const char *name, DWORD fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? static_cast<DWORD>(std::strtoul(v, nullptr, 10)) : fallback;
}

// Players, engines, re-writers and the churn thread hold handles to the same contents at once,
// some for writing. Under the Windows sharing rules an open without FILE_SHARE_WRITE is refused
// while a writer has the file open.
const DWORD kOpenShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

class Stress : public reliability::HostProcess {
protected:
    struct Worker {
        std::function<void(stress::Slot &, std::mt19937 &)> body;
        bool engine;  // stopped after the players, so that no player waits for data that cannot come
    };

    void SetUp() override
    {
        // The order of the steps matters: Prepare creates the root that MakeContent writes into,
        // and Start hands that root to the library once the contents are there. The seed is
        // printed when the run begins, so a failing run can be repeated with the same random
        // choices through QUILLON_STRESS_SEED.
        seconds = EnvNumber("QUILLON_STRESS_SECONDS", 20);
        stallMs = EnvNumber("QUILLON_STRESS_STALL_SECONDS", 60) * 1000;
        seed = EnvNumber("QUILLON_STRESS_SEED", GetTickCount());
        Prepare();
        // Four contents: full blocks and a short last one, a last block of one
        // byte, a single exact block, CRC and hash checks.
        const uint32_t sizes[] = {3 * stress::kBlock + 12345, 2 * stress::kBlock + 1, stress::kBlock,
                                  2 * stress::kBlock + 300000};
        // A failure here is fatal to SetUp, so Start is not reached and gtest skips the test body.
        // The fourth argument alternates, true for contents 0 and 2 and false for 1 and 3, which
        // covers both kinds of check.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(testhost::MakeContent(root, sizes[i], 100 + i, i % 2 == 0, contents[i]));
        // The plain file is a copy of the first 65536 bytes of content 0, so Churn can check its
        // reads with Matches(0, ...) and needs no second source buffer.
        std::vector<uint8_t> head(contents[0].media.begin(), contents[0].media.begin() + 65536);
        plainPath = PlainCopy("plain.dat", head);
        Start();
    }

    uint32_t SizeOf(int c) const { return static_cast<uint32_t>(contents[c].media.size()); }
    bool Matches(int c, uint32_t at, const uint8_t *bytes, uint32_t n) const
    {
        // Nothing to compare when no bytes came. The test comes first because a read past the end
        // passes a position outside the source data.
        if (n == 0)
            return true;
        // The sum is made in 64 bits so that a large position cannot wrap, and the range is tested
        // before memcmp so that the comparison stays inside the source vector.
        return static_cast<uint64_t>(at) + n <= SizeOf(c) && std::memcmp(bytes, contents[c].media.data() + at, n) == 0;
    }
    bool Stopping(bool engine) const
    {
        // A zero timeout makes this a poll. Both stop events are manual-reset, so seeing one does
        // not consume it and the other workers of the group see it too.
        return WaitForSingleObject(engine ? stopEngines : stopPlayers, 0) == WAIT_OBJECT_0;
    }
    // Waits on the stop event: true when it came.
    bool Pause(bool engine, DWORD ms) const
    {
        // A timeout gives false, so a loop of the form while (!Pause(...)) uses this wait as its
        // pace and still wakes at once when its stop event is set.
        return WaitForSingleObject(engine ? stopEngines : stopPlayers, ms) == WAIT_OBJECT_0;
    }

    // A uniformly chosen position, often near a block boundary or the end.
    static uint32_t PickPosition(std::mt19937 &rng, uint32_t size)
    {
        // Of eight equally likely values, one picks a spot just before a block boundary, one a
        // spot near the end, one a spot at or past the end, and the other five a uniform position
        // inside the content.
        switch (rng() % 8) {
        case 0: {
            // The factor runs from 0 to the number of full blocks. For 4194305 bytes that gives 0,
            // 2097152 or 4194304, the last being the start of the one-byte block.
            const uint32_t boundary = (rng() % (size / stress::kBlock + 1)) * stress::kBlock;
            // Steps back up to 39999 bytes, so that a following read often crosses the boundary.
            // The min keeps the unsigned subtraction from wrapping at boundary 0, where the result
            // is 0.
            return boundary - std::min<uint32_t>(boundary, rng() % 40000);
        }
        case 1:
            // Up to 69999 bytes before the end; a step of 0 gives the size itself, which is
            // already end of file.
            return size - std::min<uint32_t>(size, rng() % 70000);
        case 2:
            return size + rng() % 5000;  // at or past the end
        default:
            return rng() % size;
        }
    }
    static uint32_t PickLength(std::mt19937 &rng)
    {
        const uint32_t r = rng() % 100;
        // One read in a hundred asks for 4194304 to 10485759 bytes. The upper limit is tied to the
        // buffer in PlainPlayer, which must grow if this range does.
        if (r == 0)
            return 2 * stress::kBlock + rng() % (3 * stress::kBlock);  // more than two blocks
        // Two in a hundred ask for nothing, which must succeed with 0 bytes wherever the position
        // is.
        if (r < 3)
            return 0;
        // The next 47 in a hundred are at most 65536 bytes; the remaining half go up to 300000,
        // long enough to span many pieces.
        if (r < 50)
            return 1 + rng() % 65536;
        return 1 + rng() % 300000;
    }

    // ---- the workers ----

    // A player with plain reads: opens a content, seeks and reads in it a while,
    // closes. Keeps the position it must have and checks every answer.
    void PlainPlayer(stress::Slot &s, std::mt19937 &rng)
    {
        stress::Counters &n = board->Count();
        // Holds 10551296 bytes, above the longest PickLength result of 10485759. The full
        // requested length is passed to ReadFile even when fewer bytes remain in the content, so
        // the buffer has to fit the request and not just the expected answer.
        std::vector<uint8_t> buffer(5 * stress::kBlock + 65536);
        while (!Stopping(false)) {
            const int c = static_cast<int>(rng() % 4);
            const uint32_t size = SizeOf(c);
            board->Begin(s, "open player", c, nullptr, 0, 0);
            HANDLE h = CreateFileA(contents[c].playerPath.c_str(), GENERIC_READ, kOpenShare, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
            board->End(s);
            if (h == INVALID_HANDLE_VALUE) {
                ++n.openFailures;
                board->Fail(s, "player open failed, error " + std::to_string(GetLastError()));
                continue;
            }
            ++n.opens;
            // The worker's own model of the handle's file pointer. It starts at 0 with a new
            // handle, takes the target of a seek, and moves on by the bytes a successful read
            // returned; later relative seeks and expected counts are worked out from it.
            uint32_t position = 0;
            const int steps = 1 + static_cast<int>(rng() % 40);
            // The stop event is polled between steps, so a player ends after the operation it is
            // in, without finishing its up to 40 steps.
            for (int i = 0; i < steps && !Stopping(false); ++i) {
                const uint32_t r = rng() % 100;
                if (r < 5) {
                    board->Begin(s, "GetFileSize", c, h, position, 0);
                    // Preset to a value other than 0, so that a call that leaves the high part
                    // unwritten is noticed: the contents are far below 4 GiB and the right answer
                    // is 0.
                    DWORD high = 7;
                    DWORD got = GetFileSize(h, &high);
                    board->End(s);
                    ++n.sizes;
                    if (got != size || high != 0)
                        board->Fail(s, "GetFileSize " + std::to_string(got));
                    continue;
                }
                // Values 5 to 69 seek before reading; 70 to 99 read on from where the last read
                // ended, as steady playback does.
                if (r < 70) {
                    const uint32_t target = PickPosition(rng, size);
                    board->Begin(s, "seek", c, h, position, target);
                    bool ok;
                    // Four ways of reaching the same target, so that absolute, relative,
                    // from-the-end and 64-bit moves are each held to the position they must
                    // report.
                    switch (rng() % 4) {
                    case 0:
                        ok = SetFilePointer(h, static_cast<LONG>(target), nullptr, FILE_BEGIN) == target;
                        break;
                    case 1:
                        // The unsigned difference wraps for a backward move and the cast turns it
                        // into the negative distance: from 50000 to 20000 it is 4294937296, which
                        // as a LONG is -30000.
                        ok = SetFilePointer(h, static_cast<LONG>(target - position), nullptr, FILE_CURRENT) == target;
                        break;
                    case 2: {
                        // The distance from the end is usually negative and goes in as two halves.
                        // For target 6200000 in a content of 6303801 bytes it is -103801, so high
                        // goes in as -1. On return high carries the upper half of the new
                        // position, which must be 0.
                        const LONGLONG d = static_cast<LONGLONG>(target) - size;
                        LONG high = static_cast<LONG>(d >> 32);
                        ok = SetFilePointer(h, static_cast<LONG>(d), &high, FILE_END) == target && high == 0;
                        break;
                    }
                    default: {
                        LARGE_INTEGER d, out;
                        // The extended call takes the signed 64-bit distance whole and reports the
                        // new position through out, so success and position are checked
                        // separately.
                        d.QuadPart = static_cast<LONGLONG>(target) - position;
                        ok = SetFilePointerEx(h, d, &out, FILE_CURRENT) && out.QuadPart == target;
                        break;
                    }
                    }
                    board->End(s);
                    ++n.seeks;
                    if (!ok) {
                        ++n.seekFailures;
                        board->Fail(s, "seek to " + std::to_string(target) + " from " + std::to_string(position));
                    }
                    // A target past the end is a valid position; the read that follows must then
                    // succeed with 0 bytes.
                    position = target;
                }
                const uint32_t length = PickLength(rng);
                // A read is cut at the end of the content: at 2097000 in a content of 2097152
                // bytes, a request for 65536 must give 152. The test for a position at or past the
                // end comes first because size - position would wrap there.
                const uint32_t expect = position >= size ? 0 : std::min(length, size - position);
                board->Begin(s, "ReadFile", c, h, position, length);
                // Preset to a count no read here can return, so that a successful call that does
                // not write its count fails the comparison below.
                DWORD got = 0xDEADBEEF;
                BOOL ok = ReadFile(h, buffer.data(), length, &got, nullptr);
                // Taken straight after the read, before the board's calls can change the thread's
                // last error.
                const DWORD error = GetLastError();
                board->End(s);
                ++n.reads;
                if (!ok) {
                    ++n.readFailures;
                    board->Fail(s, "read of " + std::to_string(length) + " at " + std::to_string(position) +
                                       " in content " + std::to_string(c) + " failed, error " + std::to_string(error));
                    continue;  // a failed read leaves the position
                }
                // The count is checked before the bytes, since the comparison only covers the got
                // bytes and a short answer with right bytes would otherwise pass.
                if (got != expect) {
                    ++n.wrongBytes;
                    board->Fail(s, "read at " + std::to_string(position) + " returned " + std::to_string(got) +
                                       " bytes, expected " + std::to_string(expect));
                } else if (!Matches(c, position, buffer.data(), got)) {
                    ++n.wrongBytes;
                    board->Fail(s, "read at " + std::to_string(position) + " in content " + std::to_string(c) +
                                       " returned bytes that differ from the source");
                }
                if (got == 0)
                    ++n.readsAtEnd;
                n.readBytes += got;
                position += got;
            }
            board->Begin(s, "close player", c, h, position, 0);
            if (!CloseHandle(h))
                board->Fail(s, "player close failed");
            board->End(s);
            ++n.closes;
        }
    }

    // A player with overlapped reads through a completion port: up to three
    // reads in flight at their own offsets, collected from the port.
    void OverlappedPlayer(stress::Slot &s, std::mt19937 &rng, ULONG_PTR key)
    {
        stress::Counters &n = board->Count();
        // One read slot. The address of its OVERLAPPED identifies the read when it comes back from
        // the port, and open is true from the moment the read is queued until its completion is
        // collected.
        struct Read {
            OVERLAPPED o;
            uint32_t offset, length;
            std::vector<uint8_t> buffer;
            bool open;
        };
        // Sized once and not resized later: the system and the library hold pointers to the
        // OVERLAPPED structures and buffers while reads are in flight, and a reallocation would
        // leave them dangling.
        std::vector<Read> reads(3);
        for (Read &r : reads)
            r.buffer.resize(400000);
        bool oneCall = false;
        while (!Stopping(false)) {
            const int c = static_cast<int>(rng() % 4);
            const uint32_t size = SizeOf(c);
            board->Begin(s, "open overlapped", c, nullptr, 0, 0);
            HANDLE h = CreateFileA(contents[c].playerPath.c_str(), GENERIC_READ, kOpenShare, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
            HANDLE port = nullptr;
            // Both ways of associating: a new port in the same call, or an
            // existing one.
            oneCall = !oneCall;
            if (h != INVALID_HANDLE_VALUE) {
                if (oneCall) {
                    // Given a file handle and no port, the call creates a port and associates the
                    // handle with it in one step.
                    port = CreateIoCompletionPort(h, nullptr, key, 0);
                } else {
                    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
                    // On success the call returns the existing port. With another result the new
                    // port is closed and cleared, so that the shared failure branch below handles
                    // both ways of associating.
                    if (port != nullptr && CreateIoCompletionPort(h, port, key, 0) != port) {
                        CloseHandle(port);
                        port = nullptr;
                    }
                }
            }
            board->End(s);
            if (h == INVALID_HANDLE_VALUE || port == nullptr) {
                ++n.openFailures;
                board->Fail(s, "overlapped open or port failed, error " + std::to_string(GetLastError()));
                if (h != INVALID_HANDLE_VALUE)
                    CloseHandle(h);
                continue;
            }
            ++n.opens;
            const int rounds = 1 + static_cast<int>(rng() % 8);
            for (int round = 0; round < rounds && !Stopping(false); ++round) {
                const size_t count = 1 + rng() % reads.size();
                size_t pending = 0;
                for (size_t i = 0; i < count; ++i) {
                    Read &r = reads[i];
                    // About one read in twenty starts at the end or up to 999 bytes past it, to
                    // exercise the end-of-file completion; the others start inside the content.
                    r.offset = rng() % 20 == 0 ? size + rng() % 1000 : rng() % size;
                    r.length = 1 + rng() % static_cast<uint32_t>(r.buffer.size());
                    // Clears the event, the high offset and the previous round's status and count.
                    // Reusing the structure is possible because a round collects its completions
                    // before the next one queues reads.
                    std::memset(&r.o, 0, sizeof r.o);
                    r.o.Offset = r.offset;
                    board->Begin(s, "ReadFile overlapped", c, h, r.offset, r.length);
                    BOOL ok = ReadFile(h, r.buffer.data(), r.length, nullptr, &r.o);
                    const DWORD error = GetLastError();
                    board->End(s);
                    // The test requires a read to be queued even when its data is already there,
                    // so both an immediate success and an error other than ERROR_IO_PENDING count
                    // as failures. Such a slot stays closed and is not waited for.
                    r.open = !ok && error == ERROR_IO_PENDING;
                    if (r.open) {
                        ++pending;
                        ++n.overlappedQueued;
                    } else {
                        ++n.overlappedFailures;
                        board->Fail(s, "overlapped read not queued: " + std::to_string(ok) + ", error " +
                                           std::to_string(error));
                    }
                }
                while (pending > 0) {
                    DWORD bytes = 0;
                    ULONG_PTR gotKey = 0;
                    OVERLAPPED *done = nullptr;
                    board->Begin(s, "GetQueuedCompletionStatus", c, port, 0, static_cast<uint32_t>(pending));
                    // With the default stall limit of 60 s this waits up to 90 s before a
                    // completion counts as lost.
                    BOOL ok = GetQueuedCompletionStatus(port, &bytes, &gotKey, &done, stallMs + 30000);
                    const DWORD error = GetLastError();
                    board->End(s);
                    // A null OVERLAPPED means that nothing was taken from the port. A FALSE result
                    // with a non-null one is a completion of a failed read and is judged below.
                    if (done == nullptr) {
                        ++n.overlappedFailures;
                        board->Fail(s, "no completion came, error " + std::to_string(error));
                        break;
                    }
                    Read *r = nullptr;
                    // A completion must match a slot that is still open. A second completion for
                    // the same read finds open already false and is reported as foreign.
                    for (size_t i = 0; i < count; ++i)
                        if (&reads[i].o == done && reads[i].open)
                            r = &reads[i];
                    // The key is the worker's index plus one, so it is never 0 and cannot be
                    // confused with the initial gotKey. A foreign completion does not lower
                    // pending: the expected ones are still owed and the loop goes on waiting for
                    // them.
                    if (r == nullptr || gotKey != key) {
                        ++n.overlappedFailures;
                        board->Fail(s, "a completion that is not one of this thread's reads");
                        continue;
                    }
                    r->open = false;
                    --pending;
                    ++n.overlappedDone;
                    // A read that starts at or past the end is queued like the others and must
                    // then complete as failed with ERROR_HANDLE_EOF, unlike a plain read, which
                    // succeeds with 0 bytes.
                    if (r->offset >= size) {
                        if (ok || error != ERROR_HANDLE_EOF) {
                            ++n.overlappedFailures;
                            board->Fail(s, "an overlapped read past the end: " + std::to_string(ok) + ", error " +
                                               std::to_string(error));
                        } else {
                            ++n.overlappedEof;
                        }
                        continue;
                    }
                    // A read that starts inside but runs over the end succeeds short: 1000 bytes
                    // at 4194300 in a content of 4194305 give 5. The count from the port and the
                    // one in InternalHigh must both agree with this, and Internal must hold status
                    // 0.
                    const uint32_t expect = std::min(r->length, size - r->offset);
                    if (!ok) {
                        ++n.overlappedFailures;
                        board->Fail(s, "overlapped read of " + std::to_string(r->length) + " at " +
                                           std::to_string(r->offset) + " failed, error " + std::to_string(error));
                    } else if (bytes != expect || r->o.InternalHigh != expect || r->o.Internal != 0 ||
                               !Matches(c, r->offset, r->buffer.data(), bytes)) {
                        ++n.wrongBytes;
                        board->Fail(s, "overlapped read at " + std::to_string(r->offset) + ": " +
                                           std::to_string(bytes) + " bytes, expected " + std::to_string(expect) +
                                           (bytes == expect ? ", bytes differ" : ""));
                    } else {
                        n.readBytes += bytes;
                    }
                }
                if (pending > 0)
                    break;  // a lost completion: the handle and port are left behind
            }
            board->Begin(s, "close overlapped", c, h, 0, 0);
            CloseHandle(h);
            CloseHandle(port);
            board->End(s);
            ++n.closes;
        }
    }

    // Writes piece p of content c through h; false when the write was refused.
    bool WritePiece(stress::Slot &s, HANDLE h, int c, uint32_t p)
    {
        stress::Counters &n = board->Count();
        const uint32_t at = p * stress::kPiece;
        // The last piece is cut to what remains. Content 1 has 4194305 bytes and 257 pieces; piece
        // 256 starts at 4194304 and is one byte long.
        const uint32_t length = std::min(stress::kPiece, SizeOf(c) - at);
        board->Begin(s, "WriteFile", c, h, at, length);
        DWORD written = 0;
        // Seek and write are two calls on one file pointer, which works because a handle from
        // OpenEngine is used by just the thread that opened it.
        bool ok = SetFilePointer(h, static_cast<LONG>(at), nullptr, FILE_BEGIN) == at &&
                  WriteFile(h, contents[c].media.data() + at, length, &written, nullptr) && written == length;
        const DWORD error = GetLastError();
        board->End(s);
        ++n.writes;
        if (!ok) {
            ++n.writeFailures;
            board->Fail(s, "write of piece " + std::to_string(p) + " of content " + std::to_string(c) +
                               " refused, error " + std::to_string(error));
            return false;
        }
        n.writeBytes += length;
        return true;
    }

    // Opens the download-engine path for reading and writing. A failure is recorded here and comes
    // back as INVALID_HANDLE_VALUE, which the caller must test; a good handle belongs to the
    // caller and goes back through CloseEngine.
    HANDLE OpenEngine(stress::Slot &s, int c)
    {
        board->Begin(s, "open engine", c, nullptr, 0, 0);
        HANDLE h = CreateFileA(contents[c].blockPath.c_str(), GENERIC_READ | GENERIC_WRITE, kOpenShare, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        board->End(s);
        if (h == INVALID_HANDLE_VALUE) {
            ++board->Count().openFailures;
            board->Fail(s, "engine open failed, error " + std::to_string(GetLastError()));
        } else {
            ++board->Count().opens;
        }
        return h;
    }
    // The counterpart of OpenEngine. It must be called from the thread that used the handle, once
    // its last WritePiece has returned, and keeps the closes count in step with the opens.
    void CloseEngine(stress::Slot &s, int c, HANDLE h)
    {
        board->Begin(s, "close engine", c, h, 0, 0);
        if (!CloseHandle(h))
            board->Fail(s, "engine close failed");
        board->End(s);
        ++board->Count().closes;
    }

    // The download engine of content c: delivers what players wait for and the
    // rest in its time, reopening its handle now and then.
    void Engine(stress::Slot &s, int c)
    {
        // One engine thread serves one Delivery. Next only offers a piece and does not reserve it,
        // so a second thread on the same Delivery could be given the same piece.
        stress::Delivery &d = *deliveries[c];
        HANDLE h = INVALID_HANDLE_VALUE;
        unsigned writes = 0;
        while (!Stopping(true)) {
            // The handle is opened here both the first time and after each periodic close, so a
            // failed reopen is simply tried again.
            if (h == INVALID_HANDLE_VALUE) {
                h = OpenEngine(s, c);
                if (h == INVALID_HANDLE_VALUE) {
                    // Spaces out the attempts when the open fails, and still ends early on stop.
                    Pause(true, 100);
                    continue;
                }
            }
            uint32_t p;
            if (!d.Next(p)) {
                board->Begin(s, "waiting for work", c, h, 0, 0);
                HANDLE both[2] = {d.Wake(), stopEngines};
                // Next found nothing due. A new priority range sets the wake event, but the
                // bandwidth allowance grows with time alone and signals nothing, so the wait is
                // kept to 5 ms and Next is asked again.
                WaitForMultipleObjects(2, both, FALSE, 5);
                board->End(s, false);
                continue;
            }
            // A refused piece is not marked delivered. Even if it came off the urgent queue it is
            // still in the scrambled order, so Next offers it again later.
            if (WritePiece(s, h, c, p))
                d.Delivered(p);
            // Counts attempts across handles. Content 0 has 385 pieces, so with no refusals its
            // engine closes the handle after 300 writes and sends the other 85 through a new one,
            // in the middle of blocks.
            if (++writes % 300 == 0) {
                CloseEngine(s, c, h);
                h = INVALID_HANDLE_VALUE;
            }
        }
        if (h != INVALID_HANDLE_VALUE)
            CloseEngine(s, c, h);
    }

    // Another engine: writes whole blocks of delivered contents again, in
    // scrambled piece order, on handles of its own. Each completed block is
    // verified and stored again.
    void Rewriter(stress::Slot &s, std::mt19937 &rng)
    {
        // Runs at most about five times a second, and the stop event is looked at between blocks,
        // so a block once begun is written to its end unless a write is refused. The bytes are the
        // source's own, so players reading the block meanwhile still have one right answer.
        while (!Pause(true, 200)) {
            const int c = static_cast<int>(rng() % 4);
            if (!deliveries[c]->Complete())
                continue;  // players still wait for this one's engine
            const uint32_t blocks = (SizeOf(c) + stress::kBlock - 1) / stress::kBlock;
            const uint32_t b = rng() % blocks;
            // A block is 128 pieces. Block 2 of content 1 starts at piece 256, and the min with
            // the piece count leaves just that single one-byte piece.
            const uint32_t first = b * (stress::kBlock / stress::kPiece);
            const uint32_t last = std::min(deliveries[c]->Pieces(), first + stress::kBlock / stress::kPiece);
            std::vector<uint32_t> pieces;
            for (uint32_t p = first; p < last; ++p)
                pieces.push_back(p);
            std::shuffle(pieces.begin(), pieces.end(), rng);
            HANDLE h = OpenEngine(s, c);
            if (h == INVALID_HANDLE_VALUE)
                continue;
            bool all = true;
            for (uint32_t p : pieces) {
                // One refusal ends the attempt and the block is not counted as rewritten.
                // Delivered is not called here, so the first delivery's bandwidth and completeness
                // counts stay untouched.
                if (!WritePiece(s, h, c, p)) {
                    all = false;
                    break;
                }
            }
            if (all)
                ++board->Count().blocksRewritten;
            CloseEngine(s, c, h);
        }
    }

    // Opens and closes handles quickly: players, engines, the block-info file
    // and a plain file, whose reads must reach the real file.
    void Churn(stress::Slot &s, std::mt19937 &rng)
    {
        stress::Counters &n = board->Count();
        std::vector<uint8_t> buffer(65536);
        while (!Pause(false, 1)) {
            const int c = static_cast<int>(rng() % 4);
            const uint32_t kind = rng() % 4;
            // The last branch builds a new string, so the whole expression yields a temporary;
            // binding it to a const reference keeps it alive to the end of this pass of the loop.
            const std::string &path = kind == 0   ? contents[c].playerPath
                                      : kind == 1 ? contents[c].blockPath
                                      : kind == 2 ? plainPath
                                                  : contents[c].dir + "\\bif.bif";
            board->Begin(s, "churn open", c, nullptr, kind, 0);
            HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, kOpenShare, nullptr, OPEN_EXISTING, 0, nullptr);
            board->End(s);
            if (h == INVALID_HANDLE_VALUE) {
                ++n.openFailures;
                board->Fail(s, "churn open of kind " + std::to_string(kind) + " failed");
                continue;
            }
            ++n.opens;
            board->Begin(s, "churn GetFileSize", c, h, kind, 0);
            const DWORD size = GetFileSize(h, nullptr);
            board->End(s);
            ++n.sizes;
            // Both the player path and the engine path must report the full content size, also
            // while pieces are still undelivered. The sizes of the other two kinds are not
            // checked.
            if (kind < 2 && size != SizeOf(c))
                board->Fail(s, "virtual size " + std::to_string(size));
            if (kind == 2) {
                // The highest end is 59999 + 4096 = 64095, inside the file's 65536 bytes, so a
                // full 4096 bytes must come back each time.
                const uint32_t at = rng() % 60000;
                DWORD got = 0;
                board->Begin(s, "churn plain read", c, h, at, 4096);
                bool ok = SetFilePointer(h, static_cast<LONG>(at), nullptr, FILE_BEGIN) == at &&
                          ReadFile(h, buffer.data(), 4096, &got, nullptr);
                board->End(s);
                ++n.passThroughReads;
                // Compared with content 0 whatever c was picked, because the plain file was copied
                // from its beginning.
                if (!ok || got != 4096 || !Matches(0, at, buffer.data(), got)) {
                    ++n.wrongBytes;
                    board->Fail(s, "a plain file's read through the library went wrong");
                }
            }
            board->Begin(s, "churn close", c, h, kind, 0);
            if (!CloseHandle(h))
                board->Fail(s, "churn close failed");
            board->End(s);
            ++n.closes;
        }
    }

    // The host asking for every content's wait statistics.
    void Host(stress::Slot &s, std::mt19937 &rng)
    {
        // Follows the engines' stop event, so the statistics are still being asked for while the
        // players finish their last reads and close.
        while (!Pause(true, 2)) {
            const int c = static_cast<int>(rng() % 4);
            board->Begin(s, "GetDelayTmCnt", c, nullptr, 0, 0);
            lib.GetDelayTmCnt(contents[c].id.c_str());
            board->End(s);
            ++board->Count().delayQueries;
        }
    }

    DWORD seconds = 20, stallMs = 60000, seed = 0;
    // Filled in SetUp and only read once threads run, so the workers share it without a lock.
    Content contents[4];
    // These hold references to the contents above. Members are destroyed in reverse order, so the
    // declaration order keeps the contents alive longer.
    std::unique_ptr<stress::Delivery> deliveries[4];
    std::string plainPath;
    std::unique_ptr<stress::Board> board;
    HANDLE stopPlayers = nullptr, stopEngines = nullptr;
};

// What a new thread needs, passed through CreateThread's single pointer. It is allocated with new
// by the test and owned by RunWorker from the moment the thread starts.
struct Launch {
    stress::Slot *slot;
    std::function<void(stress::Slot &, std::mt19937 &)> body;
    uint32_t seed;
};

// Thread entry for every worker. It takes ownership of the Launch, gives the body a random
// generator of its own so that no generator is shared, and marks the slot finished after the body
// has returned.
DWORD WINAPI RunWorker(void *p)
{
    std::unique_ptr<Launch> launch(static_cast<Launch *>(p));
    std::mt19937 rng(launch->seed);
    launch->slot->since = GetTickCount();
    launch->slot->op = "idle";
    launch->body(*launch->slot, rng);
    launch->slot->op = "ended";
    launch->slot->finished = true;
    return 0;
}

}  // namespace

// The test body builds the deliveries, connects the receiver to the library, starts the workers,
// sleeps for the run, then stops players before engines and judges the counters. The library has
// already been started by SetUp.
TEST_F(Stress, ManyThreadsOnFourContents)
{
    // Each content arrives in full within this time (or sooner, when asked for).
    const DWORD deliverMs = std::min<DWORD>(seconds * 500, 20000);
    // Each Delivery takes its start time when constructed. At 20 s the delivery time is 10000 ms,
    // so after 2000 ms content 0 may have sent 385 * 2000 / 10000 + 8 = 85 pieces. From 40 s
    // upwards the time stays at 20000 ms.
    for (int c = 0; c < 4; ++c)
        deliveries[c].reset(new stress::Delivery(contents[c], deliverMs, seed + c));
    // Manual-reset, so that one SetEvent releases a whole group of workers and the event stays set
    // for later polls.
    stopPlayers = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    stopEngines = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    // A kind of worker and how many to start. The engine flag must agree with the stop event that
    // the body polls: a mismatch would make the wait for the players time out.
    struct Role {
        const char *name;
        int count;
        bool engine;
        std::function<void(stress::Slot &, std::mt19937 &, int)> body;
    };
    // The index passed to a body counts within its role. Engine uses it as the content number, so
    // its count must match the four contents, and OverlappedPlayer turns it into a completion key;
    // the others ignore it.
    const Role roles[] = {
        {"engine", 4, true, [this](stress::Slot &s, std::mt19937 &, int i) { Engine(s, i); }},
        {"rewriter", 2, true, [this](stress::Slot &s, std::mt19937 &r, int) { Rewriter(s, r); }},
        {"player", 8, false, [this](stress::Slot &s, std::mt19937 &r, int) { PlainPlayer(s, r); }},
        {"overlapped", 4, false,
         [this](stress::Slot &s, std::mt19937 &r, int i) { OverlappedPlayer(s, r, static_cast<ULONG_PTR>(i + 1)); }},
        {"churn", 1, false, [this](stress::Slot &s, std::mt19937 &r, int) { Churn(s, r); }},
        {"host", 1, true, [this](stress::Slot &s, std::mt19937 &r, int) { Host(s, r); }},
    };
    size_t total = 0;
    for (const Role &r : roles)
        total += static_cast<size_t>(r.count);
    // Made only now because it takes the number of workers, here 20.
    board.reset(new stress::Board(total));
    stress::Counters &n = board->Count();

    std::vector<stress::Delivery *> all;
    for (auto &d : deliveries)
        all.push_back(d.get());
    // Must exist before the registrations below. Its constructor waits until the thread has made
    // its message queue, and a message posted to a thread without one is lost.
    stress::Receiver receiver(all, n.waitNotices, n.blockChanges, n.waitFailedNotices);
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_NOTICE, receiver.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_BLOCK_CHANGE, receiver.Id()));
    ASSERT_TRUE(lib.RegMessageRecv(QUILLON_MSG_WAIT_FAILED, receiver.Id()));

    std::printf("stress: %zu worker threads, %lu s, seed %lu, deadlock after %lu s without progress\n", total,
                static_cast<unsigned long>(seconds), static_cast<unsigned long>(seed),
                static_cast<unsigned long>(stallMs / 1000));
    std::vector<HANDLE> playerThreads, engineThreads;
    {
        // The enclosing block limits the watchdog's life to the time in which the workers run.
        stress::Watchdog watchdog(*board, stallMs, seconds > 120 ? 60000 : 0);
        const DWORD began = GetTickCount();
        size_t slot = 0;
        for (const Role &r : roles) {
            for (int i = 0; i < r.count; ++i, ++slot) {
                stress::Slot &s = board->At(slot);
                s.name = std::string(r.name) + "-" + std::to_string(i);
                // The body and the index are captured by value, since the thread may run after the
                // loop has changed i and moved on to the next role.
                auto body = r.body;
                Launch *launch = new Launch{&s, [body, i](stress::Slot &sl, std::mt19937 &rng) { body(sl, rng, i); },
                                            seed * 7919u + static_cast<uint32_t>(slot)};
                // The slot's name is filled in before this call, so it is in place when the thread
                // starts. The seed in the Launch differs per slot, and the same run seed gives
                // each worker the same random sequence, though the interleaving of threads still
                // varies.
                HANDLE t = CreateThread(nullptr, 0, &RunWorker, launch, 0, nullptr);
                ASSERT_NE(t, nullptr);
                (r.engine ? engineThreads : playerThreads).push_back(t);
            }
        }
        // Nothing sets this event before the time is up, so the wait serves as a sleep.
        WaitForSingleObject(stopPlayers, seconds * 1000);  // the run's length
        // Players first: the engines go on delivering while the last reads end.
        SetEvent(stopPlayers);
        // Waits for all 13 player-side threads. WaitForMultipleObjects takes at most 64 handles,
        // which limits how far the role counts can be raised.
        DWORD ended = WaitForMultipleObjects(static_cast<DWORD>(playerThreads.size()), playerThreads.data(), TRUE,
                                             stallMs + 60000);
        SetEvent(stopEngines);
        // The second wait is skipped after a timeout, so the result of the first one is still
        // there for the check below.
        if (ended != WAIT_TIMEOUT)
            ended = WaitForMultipleObjects(static_cast<DWORD>(engineThreads.size()), engineThreads.data(), TRUE,
                                           stallMs + 60000);
        const double elapsed = (GetTickCount() - began) / 1000.0;
        if (ended == WAIT_TIMEOUT) {
            std::printf("stress: workers did not end; thread states:\n");
            board->PrintStates(stdout);
            // Ends the process without unwinding: threads that are still running use the board,
            // the contents and the library, which a normal return would destroy under them.
            TerminateProcess(GetCurrentProcess(), 3);
        }
        std::printf("stress: %.1f s, %llu operations\n", elapsed, static_cast<unsigned long long>(board->Progress()));
    }
    for (HANDLE t : playerThreads)
        CloseHandle(t);
    for (HANDLE t : engineThreads)
        CloseHandle(t);

    // Loads a counter in the type that %llu expects. The workers have ended, so their counters are
    // final; the receiver is still running and could yet add to the notice counts.
    auto u = [](const std::atomic<uint64_t> &v) { return static_cast<unsigned long long>(v.load()); };
    std::printf("  opens %llu, closes %llu, open failures %llu\n", u(n.opens), u(n.closes), u(n.openFailures));
    std::printf("  plain reads %llu (%llu at or past the end), overlapped reads %llu queued / %llu completed "
                "(%llu past the end), %.1f MiB read\n",
                u(n.reads), u(n.readsAtEnd), u(n.overlappedQueued), u(n.overlappedDone), u(n.overlappedEof),
                n.readBytes.load() / 1048576.0);
    std::printf("  seeks %llu, sizes %llu, writes %llu (%.1f MiB, %llu blocks written again), pass-through reads "
                "%llu, GetDelayTmCnt %llu\n",
                u(n.seeks), u(n.sizes), u(n.writes), n.writeBytes.load() / 1048576.0, u(n.blocksRewritten),
                u(n.passThroughReads), u(n.delayQueries));
    std::printf("  notices: %llu wait, %llu block change, %llu wait failed\n", u(n.waitNotices), u(n.blockChanges),
                u(n.waitFailedNotices));
    std::printf("  failures: %llu (wrong bytes %llu, reads %llu, overlapped %llu, writes %llu, seeks %llu)\n",
                static_cast<unsigned long long>(board->Failures()), u(n.wrongBytes), u(n.readFailures),
                u(n.overlappedFailures), u(n.writeFailures), u(n.seekFailures));
    for (const std::string &note : board->Notes())
        std::printf("  - %s\n", note.c_str());

    EXPECT_EQ(n.wrongBytes.load(), 0u) << "a successful read returned other bytes than the source's";
    EXPECT_EQ(board->Failures(), 0u);
    // These lower bounds show that the run did real work: without them, a run in which no read
    // happened or no player had to wait would pass with zero failures.
    EXPECT_GT(n.reads.load(), 0u);
    EXPECT_GT(n.overlappedDone.load(), 0u);
    EXPECT_GT(n.waitNotices.load(), 0u) << "players waited for data at least once";
    // Holds because the delivery time is at most half the run, which leaves the engines the other
    // half to catch up on delayed or refused pieces.
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(deliveries[c]->Complete()) << "content " << c << " was delivered in full";
    CloseHandle(stopPlayers);
    CloseHandle(stopEngines);
}

/*
 * Plays a file through plain Win32 reads on a thread of its own, following a list of byte ranges,
 * and checks what arrives against a reference source. Start creates the thread, Loop enters Run,
 * and Run opens the path and hands the ranges in turn to PlaySegment, which reads, compares,
 * counts and paces. Progress counters are atomics and the wait spans sit behind a mutex, so other
 * threads may poll them. The failure text, digests and closing statistics are plain fields, to be
 * read only after WaitFinished has returned true.
 */
#include "demo_player.h"

#include <algorithm>
#include <cstring>

namespace demo {

namespace {

const uint32_t kBlock = 2097152;
const uint64_t kFnvOffset = 14695981039346656037ull;
const uint64_t kFnvPrime = 1099511628211ull;

// Takes the running hash as an argument, so hashing chunk by chunk gives the same value as hashing
// in one go, whatever the chunk size.
uint64_t Fnv1a(uint64_t h, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * kFnvPrime;
    return h;
}

double NowMs()
{
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return c.QuadPart * 1000.0 / f.QuadPart;
}

}  // namespace

std::vector<Segment> PlayPlan(uint32_t size, bool jumps)
{
    // Below 655360 bytes a tenth would be smaller than 64 KiB, so the file is played in one piece.
    if (!jumps || size < 10u * 65536u)
        return {Segment{0, size}};
    std::vector<Segment> plan;
    for (uint32_t tenth : {0, 1, 2, 6, 3, 4, 5, 7, 8, 9}) {
        // 64-bit products, since size * 10 can overflow 32 bits. An end uses the formula of the
        // next tenth's start, so the tenths meet without gap or overlap: for size 1000003, tenth 2
        // is [200000, 300000).
        const uint32_t start = static_cast<uint32_t>(static_cast<uint64_t>(size) * tenth / 10);
        const uint32_t end = static_cast<uint32_t>(static_cast<uint64_t>(size) * (tenth + 1) / 10);
        // With jumps the ten entries merge into four segments, in tenths [0,3), [6,7), [3,6) and
        // [7,10), which makes three seeks.
        if (!plan.empty() && plan.back().end == start)
            plan.back().end = end;  // no jump: one segment
        else
            plan.push_back(Segment{start, end});
    }
    return plan;
}

DemoPlayer::DemoPlayer(const std::string &path, testhost::MediaSource &reference, testhost::Library &lib,
                       const std::string &contentId, PlayerOptions options, DWORD startTick)
    : path_(path), reference_(reference), lib_(lib), contentId_(contentId), options_(options), startTick_(startTick),
      playedDigest_(kFnvOffset), sourceDigest_(kFnvOffset)
{
    // A chunk of 0 would ask for empty reads, which PlaySegment treats as a failure.
    if (options_.chunk == 0)
        options_.chunk = 65536;
    if (options_.plan.empty())
        options_.plan.push_back(Segment{0, reference_.Size()});
    // How long a full chunk plays, in milliseconds; 0 turns pacing off. 65536 bytes at 5242880
    // bytes per second last 12.5 ms.
    chunkMs_ = options_.bytesPerSecond > 0 ? options_.chunk * 1000.0 / options_.bytesPerSecond : 0;
    blocks_ = static_cast<uint32_t>((static_cast<uint64_t>(reference_.Size()) + kBlock - 1) / kBlock);
    blockBytes_.reset(new std::atomic<uint32_t>[blocks_]);
    // Before C++20 a default-constructed atomic holds no defined value, so the counters are zeroed
    // by hand.
    for (uint32_t b = 0; b < blocks_; ++b)
        blockBytes_[b] = 0;
}

DemoPlayer::~DemoPlayer()
{
    if (thread_) {
        WaitForSingleObject(thread_, 60000);
        CloseHandle(thread_);
    }
}

bool DemoPlayer::Start()
{
    thread_ = CreateThread(nullptr, 0, &DemoPlayer::Loop, this, 0, nullptr);
    return thread_ != nullptr;
}

bool DemoPlayer::WaitFinished(DWORD ms)
{
    return thread_ != nullptr && WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0;
}

bool DemoPlayer::Waiting() const
{
    // One copy serves both the test and the subtraction, because the player's thread may reset the
    // field to 0 in between.
    const DWORD since = readSince_;
    return since != 0 && GetTickCount() - since > 150;
}

std::vector<bool> DemoPlayer::PlayedBlocks() const
{
    std::vector<bool> out(blocks_);
    const uint32_t size = reference_.Size();
    // The last block needs only the bytes it has: with 5 MiB, the third is whole after 1 MiB. The
    // counters don't note which bytes were read, so the result relies on a plan that reads no byte
    // twice.
    for (uint32_t b = 0; b < blocks_; ++b)
        out[b] = blockBytes_[b] >= std::min(kBlock, size - b * kBlock);
    return out;
}

std::vector<WaitSpan> DemoPlayer::Waits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
}

DWORD WINAPI DemoPlayer::Loop(void *self)
{
    static_cast<DemoPlayer *>(self)->Run();
    return 0;
}

void DemoPlayer::Fail(const std::string &why)
{
    // Keeps the first reason. An empty string means success to PlayedWhole and EqualToSource, so a
    // reason must never be empty.
    if (failure_.empty())
        failure_ = why;
}

// Returns false once a failure is recorded, which ends Run's loop. position_ mirrors the file
// pointer between calls, so a segment starting where the last one ended needs no seek. Both
// buffers must hold options_.chunk bytes.
bool DemoPlayer::PlaySegment(HANDLE file, const Segment &s, std::vector<uint8_t> &buffer,
                             std::vector<uint8_t> &expected)
{
    uint32_t position = position_;
    if (position != s.start) {
        if (SetFilePointer(file, static_cast<LONG>(s.start), nullptr, FILE_BEGIN) != s.start) {
            Fail("SetFilePointer to " + std::to_string(s.start) + " failed");
            return false;
        }
        ++seeks_;
        position = s.start;
        position_ = position;
    }
    while (position < s.end) {
        if (stop_) {
            Fail("stopped at " + std::to_string(position));
            return false;
        }
        const DWORD want = std::min(options_.chunk, s.end - position);
        // A rise of the upper 16 bits across the read marks it as one that waited, so the two
        // calls must enclose just this ReadFile.
        const DWORD before = lib_.GetDelayTmCnt(contentId_.c_str()) >> 16;
        const double t0 = NowMs();
        // 0 means that no read is under way, so the low bit is set to keep a tick count of 0 from
        // being taken for that.
        readSince_ = GetTickCount() | 1;
        DWORD got = 0;
        const BOOL ok = ReadFile(file, buffer.data(), want, &got, nullptr);
        readSince_ = 0;
        const double t1 = NowMs();
        const DWORD after = lib_.GetDelayTmCnt(contentId_.c_str()) >> 16;
        if (!ok) {
            Fail("ReadFile failed at " + std::to_string(position) + " (error " + std::to_string(GetLastError()) + ")");
            return false;
        }
        ++reads_;
        if (after > before) {
            // The library counted this read among those that waited.
            const uint32_t ms = static_cast<uint32_t>(t1 - t0);
            ++waitedReads_;
            waitedMs_ += ms;
            longestWaitMs_ = std::max<uint32_t>(longestWaitMs_, ms);
            std::lock_guard<std::mutex> lock(mutex_);
            const uint32_t end = Now();
            // The start is clamped at 0: a 55 ms wait ending at 40 ms would otherwise wrap to a
            // huge number.
            waits_.push_back(WaitSpan{end - std::min(end, ms), end, position});
        }
        // want is at least 1 here, so no bytes means the path ended before the segment did.
        if (got == 0 || got > want) {
            Fail("ReadFile gave " + std::to_string(got) + " of " + std::to_string(want) + " bytes at " +
                 std::to_string(position));
            return false;
        }
        if (options_.compare) {
            if (!reference_.Read(position, expected.data(), got)) {
                Fail("cannot read the source at " + std::to_string(position));
                return false;
            }
            // Only the first mismatch in play order is located, and playing goes on after it. The
            // scan needs no bound, since memcmp has just found a difference.
            if (mismatchAt_ == kNone && std::memcmp(buffer.data(), expected.data(), got) != 0) {
                uint32_t i = 0;
                while (buffer[i] == expected[i])
                    ++i;
                mismatchAt_ = position + i;
            }
            sourceDigest_ = Fnv1a(sourceDigest_, expected.data(), got);
        }
        // Both digests run in play order, so with jumps they can be compared with each other but
        // not with a front-to-back hash of the file.
        playedDigest_ = Fnv1a(playedDigest_, buffer.data(), got);
        // Splits the read at block boundaries: 200 bytes at 2097100 give 52 to block 0 and 148 to
        // block 1.
        for (uint32_t at = position; at < position + got;) {
            const uint32_t part = std::min<uint32_t>(position + got - at, kBlock - at % kBlock);
            blockBytes_[at / kBlock] += part;
            at += part;
        }
        position += got;
        position_ = position;
        played_ += got;
        if (chunkMs_ > 0) {
            // Playback runs at its rate; after a wait it goes on from now.
            const double now = NowMs();
            // The deadline grows from the previous one, so Sleep's errors don't add up. It
            // restarts from now on the first read or after one slower than a chunk's play time. A
            // short read adds its share: 16384 of 65536 bytes at 12.5 ms add 3.125 ms.
            due_ = (t1 - t0 > chunkMs_ || due_ == 0 ? now : due_) + chunkMs_ * got / options_.chunk;
            if (due_ > now + 1)
                Sleep(static_cast<DWORD>(due_ - now));
        }
    }
    return true;
}

void DemoPlayer::Run()
{
    beginMs_ = Now();
    HANDLE file = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail("cannot open the player path (error " + std::to_string(GetLastError()) + ")");
        endMs_ = Now();
        return;
    }
    std::vector<uint8_t> buffer(options_.chunk), expected(options_.chunk);
    bool ok = true;
    for (size_t i = 0; ok && i < options_.plan.size(); ++i) {
        segment_ = static_cast<uint32_t>(i);
        ok = PlaySegment(file, options_.plan[i], buffer, expected);
    }
    if (ok && position_ == reference_.Size()) {
        // At the end a read gives TRUE with no bytes, as on a plain file.
        DWORD got = 1;
        if (!ReadFile(file, buffer.data(), options_.chunk, &got, nullptr) || got != 0)
            Fail("a read at the end of the file gave " + std::to_string(got) + " bytes");
    }
    // Closing a handle of the content resets its statistics: read them first.
    delayTmCnt_ = lib_.GetDelayTmCnt(contentId_.c_str());
    CloseHandle(file);
    endMs_ = Now();
}

}  // namespace demo

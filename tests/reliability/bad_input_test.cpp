// Bad input at the file API, in a real host process: null and short buffers,
// missing byte-count pointers, huge counts, positions past the end and past
// 4 GiB, invalid and closed handles. Each case runs on a virtual file and on a
// plain file holding the same bytes; the virtual file must give the system's
// answer, or where noted the library's own rule, and never crash.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reliability_host.h"

using testhost::Content;

namespace {

// Tables of cases drive small runner functions, which make one Win32 call on a given handle and
// pack its result, last error and resulting position into a struct. The read and write tests run a
// case on a real file first to get the expected struct, then on the virtual file, and compare
// field by field; the seek table carries its own expected values where the two differ. The fixture
// builds the contents and the plain copy before the library starts, then delivers one content so
// its bytes can be read. Cases in a test share one pair of handles, so each runner sets the
// position before its call.
const DWORD kBlock = 2097152;
// Prefilled into outputs so that a count the call never wrote can be told from a count of zero;
// RunSeek also uses it as the marker for a position that does not fit in 32 bits.
const DWORD kUnset = 0xDEADBEEF;
// 131 * 16384 is 2146304, which is 49152 bytes into block 1. The indexed content is 2197152 bytes
// long, so the index covers its last 50848 bytes.
const DWORD kIndexStart = 131 * 16384;  // a piece boundary in block 1

// kWholeBuffer means a 1 MiB buffer in RunRead but a copy of one piece in RunWrite, so a count of
// 0xFFFFFFFF is larger than the real buffer in both.
enum BufferKind { kNullBuffer, kWholeBuffer, kShortBuffer };
// kNoOverlapped must stay the zero value: RunRead tests the kind as a boolean to decide whether to
// pass an OVERLAPPED at all.
enum OverlapKind { kNoOverlapped, kAtStart, kBeyond4GiB };

// Where a case starts: from the beginning, or (fromEnd) relative to the size.
struct From {
    LONG offset;
    bool fromEnd;
};

// The defaults matter as much as the results. A field the call did not touch keeps its default on
// both sides, so a virtual file that writes an output the system leaves alone, or the reverse,
// shows up as a difference.
struct Outcome {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD count = kUnset;                      // *lpNumberOfBytes, when a pointer was given
    DWORD position = kUnset;                   // position after the call
    // Both stay zero when no OVERLAPPED is passed, and they are compared for overlapped cases
    // only.
    ULONG_PTR internal = 0, internalHigh = 0;  // OVERLAPPED status and count
    // Also true when nothing was compared, as after a failed call or a read of zero bytes.
    bool bytesMatch = true;
};

class BadInput : public reliability::HostProcess {
protected:
    // The order is fixed: root is usable only after Prepare, the plain copy is taken from the
    // finished media, and delivery follows Start. Only content is delivered here; indexed stays
    // undelivered until the write test has run its cases.
    void SetUp() override
    {
        Prepare();
        ASSERT_TRUE(testhost::MakeContent(root, 2 * kBlock + 300000, 3, true, content));
        // A second content with a media index at its end, for the index copy.
        ASSERT_TRUE(testhost::MakeContent(root, kBlock + 100000, 4, true, indexed, kIndexStart));
        plainPath = PlainCopy("plain.dat", content.media);
        Start();
        ASSERT_TRUE(Deliver(content));
    }
    DWORD Size() const { return static_cast<DWORD>(content.media.size()); }
    // A negative offset is converted to unsigned and the sum wraps to the right value: with a size
    // of 4494304, {-10, true} gives 4494294.
    DWORD At(From s) const { return s.fromEnd ? Size() + s.offset : static_cast<DWORD>(s.offset); }
    static DWORD Position(HANDLE h) { return SetFilePointer(h, 0, nullptr, FILE_CURRENT); }

    Content content, indexed;
    std::string plainPath;
};

struct ReadCase {
    const char *name;
    From start;
    BufferKind buffer;
    DWORD count;
    bool countPointer;
    OverlapKind overlapped;
};

// Makes one read and gathers everything it changed. The caller passes the same at for both files,
// so the two outcomes can be compared directly.
Outcome RunRead(HANDLE h, const ReadCase &c, DWORD at, const std::vector<uint8_t> &media)
{
    static std::vector<char> whole(1 << 20);
    reliability::ShortBuffer shortBuffer(1000);
    char *buffer = c.buffer == kNullBuffer ? nullptr : c.buffer == kShortBuffer ? shortBuffer.data() : whole.data();
    // Sets the file position even for overlapped cases, so that earlier cases on the same handle
    // have no influence on this one.
    SetFilePointer(h, static_cast<LONG>(at), nullptr, FILE_BEGIN);
    OVERLAPPED o = {};
    // An OVERLAPPED carries its own 64-bit offset, which the read uses in place of the file
    // position. With OffsetHigh 1 and Offset 0 that is 4294967296, exactly 4 GiB.
    o.Offset = c.overlapped == kBeyond4GiB ? 0 : at;
    o.OffsetHigh = c.overlapped == kBeyond4GiB ? 1 : 0;
    Outcome r;
    SetLastError(0);
    r.ok = ReadFile(h, buffer, c.count, c.countPointer ? &r.count : nullptr, c.overlapped ? &o : nullptr);
    // Taken before the position query below, which could change the last error. On success it is
    // forced to 0, because a successful call need not reset the last error.
    r.error = r.ok ? 0 : GetLastError();
    r.position = SetFilePointer(h, 0, nullptr, FILE_CURRENT);
    r.internal = o.Internal;
    r.internalHigh = o.InternalHigh;
    DWORD got = c.countPointer ? r.count : static_cast<DWORD>(o.InternalHigh);
    // With neither a count nor an OVERLAPPED, the distance the position moved is the only sign of
    // how much was read: from 1000 to 6000 means 5000 bytes.
    if (!c.overlapped && !c.countPointer)
        got = r.position - at;
    // The range check comes before memcmp so that a count running past the media reports a
    // mismatch instead of reading outside the vector.
    if (r.ok && buffer != nullptr && got != kUnset && got > 0)
        r.bytesMatch = at + got <= media.size() && std::memcmp(buffer, media.data() + at, got) == 0;
    return r;
}

}  // namespace

TEST_F(BadInput, ReadsGiveTheSystemsAnswer)
{
    // Starts relative to the end follow the content's size. The read across the end starts at
    // 4494204 and asks for 1000 bytes with 100 left; the read across the block boundary starts at
    // 2097052 and takes 100 bytes from block 0 and 200 from block 1.
    const ReadCase cases[] = {
        {"null buffer", {0, false}, kNullBuffer, 100, true, kNoOverlapped},
        {"null buffer, zero bytes", {0, false}, kNullBuffer, 0, true, kNoOverlapped},
        {"null byte-count pointer", {1000, false}, kWholeBuffer, 5000, false, kNoOverlapped},
        {"null buffer and null byte-count pointer", {0, false}, kNullBuffer, 100, false, kNoOverlapped},
        {"count beyond the buffer's accessible end", {0, false}, kShortBuffer, 5000, true, kNoOverlapped},
        {"count that fits the accessible bytes", {0, false}, kShortBuffer, 1000, true, kNoOverlapped},
        {"count 0xFFFFFFFF, 10 bytes before the end", {-10, true}, kWholeBuffer, 0xFFFFFFFF, true, kNoOverlapped},
        {"count 0xFFFFFFFF at the start", {0, false}, kWholeBuffer, 0xFFFFFFFF, true, kNoOverlapped},
        {"null buffer at the end", {0, true}, kNullBuffer, 100, true, kNoOverlapped},
        {"at the end", {0, true}, kWholeBuffer, 100, true, kNoOverlapped},
        {"past the end", {1000, true}, kWholeBuffer, 100, true, kNoOverlapped},
        {"across the end", {-100, true}, kWholeBuffer, 1000, true, kNoOverlapped},
        {"across a block boundary", {static_cast<LONG>(kBlock) - 100, false}, kWholeBuffer, 300, true, kNoOverlapped},
        {"overlapped at the end", {0, true}, kWholeBuffer, 100, true, kAtStart},
        {"overlapped past the end", {5000, true}, kWholeBuffer, 100, true, kAtStart},
        {"overlapped beyond 4 GiB", {0, false}, kWholeBuffer, 100, true, kBeyond4GiB},
        {"overlapped, null byte-count pointer", {100, false}, kWholeBuffer, 1000, false, kAtStart},
        {"overlapped, null buffer", {100, false}, kNullBuffer, 1000, true, kAtStart},
    };
    HANDLE plain = CreateFileA(plainPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE player =
        CreateFileA(content.playerPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    ASSERT_NE(player, INVALID_HANDLE_VALUE);
    // Checked before any comparison: if the player's handle were an ordinary file, the cases below
    // would only compare the system with itself.
    ASSERT_EQ(GetFileSize(player, nullptr), Size()) << "the player's handle is virtual";
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD at = At(c.start);
        Outcome want = RunRead(plain, c, at, content.media);
        Outcome got = RunRead(player, c, at, content.media);
        EXPECT_EQ(got.ok, want.ok);
        EXPECT_EQ(got.error, want.error);
        EXPECT_EQ(got.count, want.count);
        // Checks the plain copy against the media as well, so a wrong copy or a wrong byte count
        // in RunRead is not blamed on the virtual file.
        EXPECT_TRUE(want.bytesMatch);
        EXPECT_TRUE(got.bytesMatch) << "bytes served differ from the media";
        if (c.overlapped == kNoOverlapped) {
            EXPECT_EQ(got.position, want.position);
        } else if (want.ok || want.error == ERROR_HANDLE_EOF) {
            EXPECT_EQ(got.internal, want.internal);
            EXPECT_EQ(got.internalHigh, want.internalHigh);
        }
    }
    CloseHandle(plain);
    CloseHandle(player);
}

namespace {

struct WriteCase {
    const char *name;
    DWORD start;
    BufferKind buffer;
    DWORD count;
    bool countPointer;
};

// Like RunRead, but without an OVERLAPPED, so each write goes to the position set just before it.
Outcome RunWrite(HANDLE h, const WriteCase &c, const std::vector<uint8_t> &media)
{
    reliability::ShortBuffer shortBuffer(1000);
    // The bytes are the media's own for this offset, so a write that is accepted leaves the
    // content correct. c.start plus kPiece must lie within the media, or the copy would run past
    // its end.
    std::vector<uint8_t> piece(media.begin() + c.start, media.begin() + c.start + reliability::kPiece);
    const void *buffer = nullptr;
    if (c.buffer == kShortBuffer)
        buffer = shortBuffer.data();
    else if (c.buffer == kWholeBuffer)
        buffer = piece.data();
    SetFilePointer(h, static_cast<LONG>(c.start), nullptr, FILE_BEGIN);
    Outcome r;
    SetLastError(0);
    r.ok = WriteFile(h, buffer, c.count, c.countPointer ? &r.count : nullptr, nullptr);
    r.error = r.ok ? 0 : GetLastError();
    r.position = SetFilePointer(h, 0, nullptr, FILE_CURRENT);
    return r;
}

}  // namespace

TEST_F(BadInput, WritesGiveTheSystemsAnswer)
{
    const DWORD indexStart = kIndexStart;
    // The short buffer and the huge count are tried at offset 0 and again at 2146304, so that
    // ordinary data and the index range both meet them.
    const WriteCase cases[] = {
        {"null buffer", 0, kNullBuffer, 100, true},
        {"null buffer, zero bytes", 0, kNullBuffer, 0, true},
        {"null byte-count pointer", 0, kWholeBuffer, reliability::kPiece, false},
        {"count beyond the buffer's accessible end", 0, kShortBuffer, 5000, true},
        {"count 0xFFFFFFFF", 0, kWholeBuffer, 0xFFFFFFFF, true},
        {"count beyond the buffer at the index's start", indexStart, kShortBuffer, 5000, true},
        {"count 0xFFFFFFFF at the index's start", indexStart, kWholeBuffer, 0xFFFFFFFF, true},
    };
    // A separate copy, because the cases write to it.
    std::string scratch = PlainCopy("scratch.dat", indexed.media);
    HANDLE plain = CreateFileA(scratch.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE engine = CreateFileA(indexed.blockPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    // Holds although nothing of this content has been delivered yet: the virtual handle reports
    // the full 2197152 bytes from the start.
    ASSERT_EQ(GetFileSize(engine, nullptr), indexed.media.size()) << "the engine's handle is virtual";
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome want = RunWrite(plain, c, indexed.media);
        Outcome got = RunWrite(engine, c, indexed.media);
        EXPECT_EQ(got.ok, want.ok);
        EXPECT_EQ(got.error, want.error);
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(got.position, want.position);
    }
    CloseHandle(plain);

    // None of the refused writes left anything behind: the content, delivered
    // now, reads back as its media, index range included.
    CloseHandle(engine);
    ASSERT_TRUE(Deliver(indexed));
    ASSERT_TRUE(Deliver(indexed)) << "the index piece twice: the first copy fills the index only";
    HANDLE reader = CreateFileA(indexed.blockPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> back(indexed.media.size());
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(reader, back.data(), static_cast<DWORD>(back.size()), &n, nullptr));
    // The buffer starts out zeroed and a short read still succeeds, so the count is checked along
    // with the bytes.
    EXPECT_EQ(n, back.size());
    EXPECT_TRUE(back == indexed.media);
    CloseHandle(reader);
}

namespace {

// With highGiven, high and distance form one signed 64-bit distance: -1 and -10 together mean -10,
// which from position 1000 leads to 990. With -5000 the target would be -4000, before the start of
// the file.
struct SeekCase {
    const char *name;
    LONG distance;
    bool highGiven;
    LONG high;
    DWORD method;
    bool mirrors;  // the plain file answers the same; else the library's rule below
    DWORD result;  // when !mirrors: the result, its last error and the position after
    DWORD error;
    DWORD after;
};

struct SeekOutcome {
    DWORD result, error, after;
    LONG high;
};

// Returns to position 1000 first, so a case does not depend on where the previous one left the
// handle.
SeekOutcome RunSeek(HANDLE h, const SeekCase &c)
{
    SetFilePointer(h, 1000, nullptr, FILE_BEGIN);
    SeekOutcome r;
    // SetFilePointer reads the high part from this variable and writes the new one back, so a copy
    // is passed and the case keeps its original value for comparison.
    r.high = c.high;
    // A nonzero marker, so that a call that sets the last error to 0 can be told from one that
    // leaves it alone.
    SetLastError(0xBAD);
    r.result = SetFilePointer(h, c.distance, c.highGiven ? &r.high : nullptr, c.method);
    r.error = GetLastError();
    LONG high = 0;
    // Asks with a high part because the low 32 bits alone would make a position of 4 GiB + 100
    // look like 100.
    r.after = SetFilePointer(h, 0, &high, FILE_CURRENT);
    if (high != 0)
        r.after = kUnset;  // beyond 4 GiB
    return r;
}

}  // namespace

TEST_F(BadInput, SeeksPastTheEndAndPast4GiB)
{
    const DWORD size = Size();
    const DWORD invalidPointer = INVALID_SET_FILE_POINTER;
    // Every case starts at position 1000.
    const SeekCase cases[] = {
        {"back 10 as a 64-bit distance", -10, true, -1, FILE_CURRENT, true, 0, 0, 0},
        {"before the start as a 64-bit distance", -5000, true, -1, FILE_CURRENT, true, 0, 0, 0},
        {"negative 64-bit target from the start", -5, true, -1, FILE_BEGIN, true, 0, 0, 0},
        {"0xFFFFFFFF with a high part of 0", -1, true, 0, FILE_BEGIN, true, 0, 0, 0},
        {"the end with a high part", 0, true, 0, FILE_END, true, 0, 0, 0},
        {"past the end", 5000, true, 0, FILE_END, true, 0, 0, 0},
        // Virtual positions are 32-bit: a target at or beyond 4 GiB is refused
        // and the position stays, where a plain file moves there.
        {"4 GiB + 100 from the start", 100, true, 1, FILE_BEGIN, false, invalidPointer, ERROR_INVALID_PARAMETER, 1000},
        {"4 GiB past the end", 0, true, 1, FILE_END, false, invalidPointer, ERROR_INVALID_PARAMETER, 1000},
        // Without a high part the distance wraps in 32 bits, and any other
        // method leaves the position where it is.
        {"-5 from the start without a high part", -5, false, 0, FILE_BEGIN, false, 0xFFFFFFFB, 0xBAD, 0xFFFFFFFB},
        {"unknown method", 77, false, 0, 7, false, 1000, 0xBAD, 1000},
    };
    HANDLE plain = CreateFileA(plainPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE player =
        CreateFileA(content.playerPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    ASSERT_NE(player, INVALID_HANDLE_VALUE);
    for (const SeekCase &c : cases) {
        SCOPED_TRACE(c.name);
        SeekOutcome got = RunSeek(player, c);
        if (c.mirrors) {
            SeekOutcome want = RunSeek(plain, c);
            EXPECT_EQ(got.result, want.result);
            EXPECT_EQ(got.high, want.high);
            // 0xFFFFFFFF is ambiguous: it reports failure, but it is also the low half of a valid
            // position, as in the case that seeks to 4294967295. Only the last error separates the
            // two, so it is compared just for this result.
            if (want.result == invalidPointer) {
                EXPECT_EQ(got.error, want.error);
            }
            EXPECT_EQ(got.after, want.after);
        } else {
            EXPECT_EQ(got.result, c.result);
            // In the table 0xBAD stands for an error that is not checked when the result is an
            // ordinary position; the wrapped -5 and the unknown method both take this path.
            if (c.error != 0xBAD || c.result == invalidPointer) {
                EXPECT_EQ(got.error, c.error);
            }
            EXPECT_EQ(got.after, c.after);
            if (c.highGiven && got.result == invalidPointer) {
                EXPECT_EQ(got.high, c.high) << "a refused seek leaves the high part alone";
            }
        }
    }
    (void)size;

    // A read after a refused seek beyond 4 GiB is a read at the position the
    // caller was told it still has.
    LONG high = 1;
    SetFilePointer(player, 4096, nullptr, FILE_BEGIN);
    EXPECT_EQ(SetFilePointer(player, 0, &high, FILE_BEGIN), invalidPointer);
    std::vector<uint8_t> bytes(100);
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(player, bytes.data(), 100, &n, nullptr));
    ASSERT_EQ(n, 100u);
    // Compares at offset 4096, so a refused seek that had moved the position to 0 would be
    // noticed.
    EXPECT_EQ(std::memcmp(bytes.data(), content.media.data() + 4096, 100), 0);
    CloseHandle(plain);
    CloseHandle(player);
}

TEST_F(BadInput, InvalidAndClosedHandlesFailAsPlainOnes)
{
    struct Answers {
        BOOL read, write, close;
        DWORD readError, writeError, closeError, seek, seekError, size, sizeError;
    };
    // Puts the same questions to any handle and records each last error right after its call.
    // Clearing the error before each of the first four calls keeps one answer from leaking into
    // the next. The close comes last, since the other questions must see the handle as it was
    // given.
    auto ask = [](HANDLE h, bool close) {
        Answers a;
        char buffer[64] = {0};
        DWORD n = kUnset;
        SetLastError(0);
        a.read = ReadFile(h, buffer, sizeof buffer, &n, nullptr);
        a.readError = GetLastError();
        SetLastError(0);
        a.write = WriteFile(h, buffer, sizeof buffer, &n, nullptr);
        a.writeError = GetLastError();
        SetLastError(0);
        a.seek = SetFilePointer(h, 10, nullptr, FILE_BEGIN);
        a.seekError = GetLastError();
        SetLastError(0);
        a.size = GetFileSize(h, nullptr);
        a.sizeError = GetLastError();
        a.close = close ? CloseHandle(h) : FALSE;
        a.closeError = close ? GetLastError() : 0;
        return a;
    };
    // A value no open ever returned: the system's answers for a handle that is
    // not there.
    const Answers none = ask(reinterpret_cast<HANDLE>(0x00FFFFF0), true);
    // These fixed expectations anchor the baseline; without them the cases below would only show
    // that all bad handles are answered alike.
    EXPECT_FALSE(none.read);
    EXPECT_EQ(none.readError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(none.close);

    // Each handle is asked right after its close, before anything could be
    // given its value again.
    struct Case {
        const char *name;
        const std::string *path;
        DWORD access;
    };
    const Case cases[] = {
        {"null handle", nullptr, 0},
        {"a closed plain handle", &plainPath, GENERIC_READ},
        {"a closed player handle", &content.playerPath, GENERIC_READ},
        {"a closed generated handle", &content.blockPath, GENERIC_READ | GENERIC_WRITE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = nullptr;
        // With no path, h stays null and is asked about directly, without an open or a close
        // first.
        if (c.path != nullptr) {
            h = CreateFileA(c.path->c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            ASSERT_TRUE(CloseHandle(h));
        }
        // For the handles opened above, the close inside ask is the second one and must fail like
        // a close of a handle that never existed.
        Answers a = ask(h, true);
        EXPECT_EQ(a.read, none.read);
        EXPECT_EQ(a.readError, none.readError);
        EXPECT_EQ(a.write, none.write);
        EXPECT_EQ(a.writeError, none.writeError);
        EXPECT_EQ(a.seek, none.seek);
        EXPECT_EQ(a.seekError, none.seekError);
        EXPECT_EQ(a.size, none.size);
        EXPECT_EQ(a.sizeError, none.sizeError);
        EXPECT_EQ(a.close, none.close) << "closed twice";
        EXPECT_EQ(a.closeError, none.closeError);
    }
    // INVALID_HANDLE_VALUE is the process's own pseudo-handle: reads and writes
    // fail on it and CloseHandle accepts it, as without the library.
    Answers pseudo = ask(INVALID_HANDLE_VALUE, true);
    EXPECT_FALSE(pseudo.read);
    EXPECT_EQ(pseudo.readError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(pseudo.write);
    EXPECT_TRUE(pseudo.close);
}

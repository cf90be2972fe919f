// crtplayer: a small player that knows nothing of any library. It reads a
// media file through the C runtime only: its first half through a FILE*
// (fopen, fseek, ftell, fread), its second half through a descriptor (_open,
// _lseeki64, _read), each with seeks back and forth, and a look at the file's
// tail first, as players that read an index do. It prints two FNV-1a 64
// digests:
//   file  - every byte of the file once, in file order (the digest of the
//           file's bytes, which anyone can compute from the source);
//   reads - every byte it read, in the order it read them (the same for any
//           file of the same bytes).
//
//   crtplayer FILE       exit 0 when the file was read to its end, 1 when a
//                        read or seek failed, 2 for bad arguments
//   crtplayer --ex FILE  sizes the file through _fstat64, _filelengthi64,
//                        _lseeki64(SEEK_END), _telli64 and GetFileSizeEx (all
//                        must agree), then reads its last 64 KiB and then the
//                        rest from the start with ReadFileEx, each read's
//                        completion routine run in an alertable wait
//
// Built twice: against msvcrt (crtplayer) and against the universal C runtime
// (crtplayer-ucrt).
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const uint64_t kFnvOffset = 14695981039346656037ull;
const uint64_t kFnvPrime = 1099511628211ull;

struct Digests {
    uint64_t file = kFnvOffset, reads = kFnvOffset;
    uint64_t bytesRead = 0;
    unsigned reads_ = 0, seeks = 0;

    static uint64_t Add(uint64_t h, const unsigned char *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * kFnvPrime;
        return h;
    }
    // A read of the main pass: part of the file in order.
    void Main(const unsigned char *p, size_t n)
    {
        file = Add(file, p, n);
        Extra(p, n);
    }
    // Any read.
    void Extra(const unsigned char *p, size_t n)
    {
        reads = Add(reads, p, n);
        bytesRead += n;
        ++reads_;
    }
};

// Read sizes that do not line up with pieces or blocks.
const size_t kSizes[] = {65536, 4096, 100000, 16384, 777, 262144, 31337};

const char kUsage[] = "usage: crtplayer [--ex] FILE\n"
                      "Reads FILE through the C runtime (its tail first, then the first half through\n"
                      "fopen/fseek/fread and the second through _open/_lseeki64/_read, with seeks back)\n"
                      "and prints two FNV-1a 64 digests: \"file digest\" of the file's bytes in order,\n"
                      "\"reads digest\" of everything read, in the order read.\n"
                      "  --ex         size FILE through _fstat64, _filelengthi64, _lseeki64, _telli64 and\n"
                      "               GetFileSizeEx (they must agree), then read it with ReadFileEx, tail first\n"
                      "  -h, --help   show this and exit\n"
                      "  --version    show the version and exit\n"
                      "Exit status: 0 read to its end, 1 a read or seek failed, 2 bad arguments.\n";

int BadArgument(const char *why, const char *argument)
{
    std::fprintf(stderr, "crtplayer: %s%s\nRun \"crtplayer --help\" for the usage.\n", why, argument);
    return 2;
}

int Fail(const char *what, long long at)
{
    std::fprintf(stderr, "crtplayer: %s at %lld\n", what, at);
    return 1;
}

// [0, half) through stdio.
int FirstHalf(FILE *f, long half, Digests &d, std::vector<unsigned char> &buffer)
{
    long position = 0;
    for (unsigned i = 0; position < half; ++i) {
        if (i % 9 == 4 && position > 50000) {
            // Back a little, read a bit again, and on from where it was.
            if (std::fseek(f, -50000, SEEK_CUR) != 0)
                return Fail("fseek back failed", position);
            const size_t n = std::fread(buffer.data(), 1, 3000, f);
            if (n != 3000)
                return Fail("fread after a seek back came short", position - 50000);
            d.Extra(buffer.data(), n);
            if (std::fseek(f, position, SEEK_SET) != 0 || std::ftell(f) != position)
                return Fail("fseek forward failed", position);
            d.seeks += 2;
        }
        size_t want = kSizes[i % (sizeof kSizes / sizeof kSizes[0])];
        if (static_cast<long>(want) > half - position)
            want = static_cast<size_t>(half - position);
        const size_t n = std::fread(buffer.data(), 1, want, f);
        if (n != want)
            return Fail("fread came short", position);
        d.Main(buffer.data(), n);
        position += static_cast<long>(n);
    }
    return 0;
}

// [half, size) through a descriptor, then the end of the file.
int SecondHalf(int fd, long long half, long long size, Digests &d, std::vector<unsigned char> &buffer)
{
    if (_lseeki64(fd, half, SEEK_SET) != half)
        return Fail("_lseeki64 to the second half failed", half);
    ++d.seeks;
    long long position = half;
    for (unsigned i = 0; position < size; ++i) {
        if (i % 7 == 3) {
            // Back into what was read (relative, then absolute by turns), and
            // read up to here again.
            const long long back = position - half > 20000 ? 20000 : position - half;
            if (back > 0) {
                const long long to =
                    i % 14 == 3 ? _lseeki64(fd, -back, SEEK_CUR) : _lseeki64(fd, position - back, SEEK_SET);
                if (to != position - back)
                    return Fail("_lseeki64 back failed", position);
                const int n = _read(fd, buffer.data(), static_cast<unsigned>(back));
                if (n != back)
                    return Fail("_read after a seek back came short", position - back);
                d.Extra(buffer.data(), static_cast<size_t>(n));
                d.seeks += 1;
                if (_lseeki64(fd, 0, SEEK_CUR) != position)
                    return Fail("the position after reading again is wrong", position);
            }
        }
        size_t want = kSizes[(i + 3) % (sizeof kSizes / sizeof kSizes[0])];
        if (static_cast<long long>(want) > size - position)
            want = static_cast<size_t>(size - position);
        const int n = _read(fd, buffer.data(), static_cast<unsigned>(want));
        if (n != static_cast<int>(want))
            return Fail("_read came short", position);
        d.Main(buffer.data(), want);
        position += n;
    }
    if (_read(fd, buffer.data(), 100) != 0)
        return Fail("a read at the end gave bytes", position);
    if (_lseeki64(fd, 0, SEEK_CUR) != size)
        return Fail("the position after the end is wrong", position);
    return 0;
}

// What a ReadFileEx routine reports; found through OVERLAPPED.hEvent, which
// ReadFileEx leaves to its caller.
struct ExCompletion {
    bool done = false;
    DWORD error = 0, bytes = 0;
};

VOID CALLBACK ExDone(DWORD error, DWORD bytes, LPOVERLAPPED overlapped)
{
    ExCompletion *c = static_cast<ExCompletion *>(overlapped->hEvent);
    c->done = true;
    c->error = error;
    c->bytes = bytes;
}

// n bytes at offset with ReadFileEx; its routine runs in SleepEx.
int ReadEx(HANDLE h, long long offset, DWORD n, unsigned char *out)
{
    ExCompletion c;
    OVERLAPPED overlapped = {};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    overlapped.hEvent = &c;
    if (!ReadFileEx(h, out, n, &overlapped, &ExDone))
        return Fail("ReadFileEx failed", offset);
    const DWORD start = GetTickCount();
    while (!c.done && GetTickCount() - start < 120000)
        SleepEx(120000, TRUE);
    if (!c.done)
        return Fail("the ReadFileEx routine never ran", offset);
    if (c.error != 0 || c.bytes != n)
        return Fail("a ReadFileEx read came short", offset);
    return 0;
}

int MainEx(const char *path)
{
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return Fail("_open failed", 0);
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0)
        return Fail("_fstat64 failed", 0);
    const long long byLength = _filelengthi64(fd);
    const long long byEnd = _lseeki64(fd, 0, SEEK_END);
    const long long byTell = _telli64(fd);
    LARGE_INTEGER ex;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &ex))
        return Fail("GetFileSizeEx failed", 0);
    _close(fd);
    const long long size = st.st_size;
    std::printf("crtplayer: sizes _fstat64 %lld, _filelengthi64 %lld, _lseeki64 %lld, _telli64 %lld, "
                "GetFileSizeEx %lld\n",
                size, byLength, byEnd, byTell, static_cast<long long>(ex.QuadPart));
    if (size <= 0 || byLength != size || byEnd != size || byTell != size || ex.QuadPart != size)
        return Fail("the sizes differ or are 0", size);
    std::printf("crtplayer: %s, %lld bytes\n", path, size);

    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Fail("CreateFileA failed", 0);
    Digests d;
    // The last 64 KiB first, as a player looking for an index at the end does.
    const long long tailAt = size > 65536 ? size - 65536 : 0;
    std::vector<unsigned char> tail(static_cast<size_t>(size - tailAt));
    int rc = ReadEx(h, tailAt, static_cast<DWORD>(tail.size()), tail.data());
    if (rc == 0)
        d.Extra(tail.data(), tail.size());
    std::vector<unsigned char> buffer(262144);
    long long position = 0;
    for (unsigned i = 0; rc == 0 && position < tailAt; ++i) {
        long long want = static_cast<long long>(kSizes[i % (sizeof kSizes / sizeof kSizes[0])]);
        if (want > tailAt - position)
            want = tailAt - position;
        rc = ReadEx(h, position, static_cast<DWORD>(want), buffer.data());
        if (rc == 0)
            d.Main(buffer.data(), static_cast<size_t>(want));
        position += want;
    }
    CloseHandle(h);
    if (rc != 0)
        return rc;
    d.file = Digests::Add(d.file, tail.data(), tail.size());  // the tail in file order
    std::printf("crtplayer: %llu bytes in %u reads\n", static_cast<unsigned long long>(d.bytesRead), d.reads_);
    std::printf("crtplayer: file digest %016llx\n", static_cast<unsigned long long>(d.file));
    std::printf("crtplayer: reads digest %016llx\n", static_cast<unsigned long long>(d.reads));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *path = nullptr;
    bool ex = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("crtplayer %s\n", QUILLON_VERSION_TEXT);
            return 0;
        }
        if (std::strcmp(a, "--ex") == 0) {
            ex = true;
            continue;
        }
        if (a[0] == '-')
            return BadArgument("unknown argument ", a);
        if (path != nullptr)
            return BadArgument("one file only; a second: ", a);
        path = a;
    }
    if (path == nullptr)
        return BadArgument("no file given", "");
    if (ex)
        return MainEx(path);
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return Fail("fopen failed", 0);
    if (std::fseek(f, 0, SEEK_END) != 0)
        return Fail("fseek to the end failed", 0);
    const long size = std::ftell(f);
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return Fail("_open failed", 0);
    const long long size64 = _lseeki64(fd, 0, SEEK_END);
    if (size <= 0 || size64 != size)
        return Fail("the two sizes differ or are 0", size64);
    std::printf("crtplayer: %s, %ld bytes\n", path, size);

    Digests d;
    std::vector<unsigned char> buffer(262144);
    // The tail first, as a player looking for an index does.
    const long tail = size > 100000 ? 100000 : size;
    if (std::fseek(f, size - tail, SEEK_SET) != 0 || std::fread(buffer.data(), 1, tail, f) != static_cast<size_t>(tail))
        return Fail("reading the tail failed", size - tail);
    d.Extra(buffer.data(), static_cast<size_t>(tail));
    if (std::fseek(f, 0, SEEK_SET) != 0)
        return Fail("fseek to the start failed", 0);
    d.seeks += 2;

    const long half = size / 2;
    int rc = FirstHalf(f, half, d, buffer);
    std::fclose(f);
    if (rc == 0)
        rc = SecondHalf(fd, half, size, d, buffer);
    _close(fd);
    if (rc != 0)
        return rc;
    std::printf("crtplayer: %llu bytes in %u reads and %u seeks\n", static_cast<unsigned long long>(d.bytesRead),
                d.reads_, d.seeks);
    std::printf("crtplayer: file digest %016llx\n", static_cast<unsigned long long>(d.file));
    std::printf("crtplayer: reads digest %016llx\n", static_cast<unsigned long long>(d.reads));
    return 0;
}

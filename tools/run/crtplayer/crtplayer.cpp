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
//   crtplayer FILE     exit 0 when the file was read to its end, 1 when a
//                      read or seek failed, 2 for bad arguments
#include <fcntl.h>
#include <io.h>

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

const char kUsage[] =
    "usage: crtplayer FILE\n"
    "Reads FILE through the C runtime (its tail first, then the first half through\n"
    "fopen/fseek/fread and the second through _open/_lseeki64/_read, with seeks back)\n"
    "and prints two FNV-1a 64 digests: \"file digest\" of the file's bytes in order,\n"
    "\"reads digest\" of everything read, in the order read.\n"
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
                const long long to = i % 14 == 3 ? _lseeki64(fd, -back, SEEK_CUR)
                                                 : _lseeki64(fd, position - back, SEEK_SET);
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

}  // namespace

int main(int argc, char **argv)
{
    const char *path = nullptr;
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
        if (a[0] == '-')
            return BadArgument("unknown argument ", a);
        if (path != nullptr)
            return BadArgument("one file only; a second: ", a);
        path = a;
    }
    if (path == nullptr)
        return BadArgument("no file given", "");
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

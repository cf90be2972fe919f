// wideplayer: a player that knows nothing of any library, as today's players
// are built: long-path aware, with UTF-8 as its ANSI code page (both from its
// manifest), taking its file from the wide command line. It reads the file
// whole through the C runtime twice: through a descriptor of the wide name
// (_wsopen, _read) and through a FILE* of the name in the ANSI code page
// (fopen, fread; UTF-8 under its manifest, so any name fits). It prints the
// code page, the size and the FNV-1a 64 digest of each pass:
//   wideplayer: acp N
//   wideplayer: wide digest D, B bytes
//   wideplayer: narrow digest D, B bytes
//
//   wideplayer FILE   exit 0 when both passes read the same bytes, 1 when a
//                     pass failed or they differ, 2 for bad arguments
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Pass {
    bool ok = false;
    uint64_t digest = 14695981039346656037ull;
    uint64_t bytes = 0;
    void Add(const unsigned char *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            digest = (digest ^ p[i]) * 1099511628211ull;
        bytes += n;
    }
};

Pass ReadWide(const wchar_t *path)
{
    Pass pass;
    int fd = -1;
    if (_wsopen_s(&fd, path, _O_RDONLY | _O_BINARY, _SH_DENYNO, _S_IREAD) != 0 || fd < 0)
        return pass;
    std::vector<unsigned char> chunk(1 << 20);
    int n;
    while ((n = _read(fd, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0)
        pass.Add(chunk.data(), static_cast<size_t>(n));
    pass.ok = n == 0;
    _close(fd);
    return pass;
}

Pass ReadNarrow(const wchar_t *path)
{
    Pass pass;
    const int size = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return pass;
    std::string narrow(static_cast<size_t>(size), '\0');
    BOOL defaulted = FALSE;
    WideCharToMultiByte(CP_ACP, 0, path, -1, &narrow[0], size, nullptr, GetACP() == CP_UTF8 ? nullptr : &defaulted);
    if (defaulted)
        return pass;  // the code page cannot name the file
    FILE *f = std::fopen(narrow.c_str(), "rb");
    if (f == nullptr)
        return pass;
    std::vector<unsigned char> chunk(1 << 20);
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0)
        pass.Add(chunk.data(), n);
    pass.ok = std::ferror(f) == 0;
    std::fclose(f);
    return pass;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        std::fprintf(stderr, "usage: wideplayer FILE\n");
        return 2;
    }
    std::printf("wideplayer: acp %u\n", GetACP());
    const Pass wide = ReadWide(argv[1]);
    const Pass narrow = ReadNarrow(argv[1]);
    std::printf("wideplayer: wide digest %016llx, %llu bytes%s\n", static_cast<unsigned long long>(wide.digest),
                static_cast<unsigned long long>(wide.bytes), wide.ok ? "" : " (failed)");
    std::printf("wideplayer: narrow digest %016llx, %llu bytes%s\n", static_cast<unsigned long long>(narrow.digest),
                static_cast<unsigned long long>(narrow.bytes), narrow.ok ? "" : " (failed)");
    LocalFree(argv);
    return wide.ok && narrow.ok && wide.digest == narrow.digest && wide.bytes == narrow.bytes ? 0 : 1;
}

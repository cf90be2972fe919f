#pragma once
// A content as a host makes it: generated media bytes, root\<content ID>\bif.bif
// written with the library's block-info writer, a placeholder file for the
// player, and the paths a player and a download engine open. The page file is
// kept in a directory of the fixture's own through "pgfpath".
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "blockinfo/bif_layout.h"
#include "blockinfo/bif_writer.h"
#include "blockinfo/sampled_hash.h"
#include "host_support.h"

namespace testhost {

// Deterministic media bytes: position-dependent, different per seed.
inline std::vector<uint8_t> MediaBytes(uint32_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (uint32_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>((x >> 16) ^ (i >> 9));
    }
    return out;
}

// Where a content lives.
struct ContentPaths {
    std::string root;        // the host's root directory
    std::string id;          // content ID (lower case)
    std::string dir;         // root\id
    std::string playerPath;  // root\id\player.<ext> (a real placeholder file)
    std::string blockPath;   // root\id\block.<ext> (no real file)
};

struct Content : ContentPaths {
    std::vector<uint8_t> media;
};

// The extension for the player and block paths: the media file's own when the
// library serves it, else ".wmv".
inline std::string PlayerExtension(const std::string &mediaPath)
{
    static const char *const kServed[] = {".wmv", ".rm",  ".rmvb", ".mp3", ".avi",
                                          ".wma", ".asf", ".mpg",  ".flv", ".mid"};
    const size_t dot = mediaPath.find_last_of(".\\/");
    if (dot == std::string::npos || mediaPath[dot] != '.')
        return ".wmv";
    std::string ext = mediaPath.substr(dot);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const char *served : kServed)
        if (ext == served)
            return ext;
    return ".wmv";
}

// The player's placeholder: a real file whose bytes differ from any media, so
// that a read that reaches it shows.
inline bool MakePlaceholder(const std::string &path)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    std::vector<uint8_t> placeholder(4096, 0xEE);
    DWORD written = 0;
    const BOOL ok = WriteFile(f, placeholder.data(), static_cast<DWORD>(placeholder.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == placeholder.size();
}

// The player's placeholder as a host makes it: a file of size bytes (the
// media's, so that what a program learns from the directory - FindFirstFile,
// GetFileAttributesEx, the size probes of calls the library does not answer -
// agrees with the virtual file), sparse where the file system allows it, so
// that it takes no room. Its bytes are zeros and never the media's: a read
// that reaches it shows.
inline bool MakeSizedPlaceholder(const std::string &path, uint64_t size)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    // Not every file system has sparse files; the file is then an ordinary one
    // with a hole where the system makes one, or filled with zeros.
    DWORD returned = 0;
    DeviceIoControl(f, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = SetFilePointerEx(f, end, nullptr, FILE_BEGIN) && SetEndOfFile(f);
    CloseHandle(f);
    return ok;
}

inline void SetContentPaths(const std::string &root, const std::string &id, const std::string &ext, ContentPaths &out)
{
    out.root = root;
    out.id = id;
    out.dir = root + "\\" + id;
    out.playerPath = out.dir + "\\player" + ext;
    out.blockPath = out.dir + "\\block" + ext;
}

// Makes the content of a media file on disk under root, reading the media a
// block at a time, with a placeholder (MakeSizedPlaceholder) of placeholderSize
// bytes, or of the media's size when it is kPlaceholderOfMediaSize. false with
// a reason in error.
const uint64_t kPlaceholderOfMediaSize = ~0ull;
inline bool MakeContentFromFile(const std::string &root, const std::string &mediaPath, bool crcCheck, ContentPaths &out,
                                std::string *error, uint64_t placeholderSize = kPlaceholderOfMediaSize)
{
    if (placeholderSize == kPlaceholderOfMediaSize) {
        WIN32_FILE_ATTRIBUTE_DATA media;
        if (!GetFileAttributesExA(mediaPath.c_str(), GetFileExInfoStandard, &media)) {
            if (error)
                *error = "cannot read the size of " + mediaPath;
            return false;
        }
        placeholderSize = (static_cast<uint64_t>(media.nFileSizeHigh) << 32) | media.nFileSizeLow;
    }
    quillon::BifWriteOptions options;
    options.crcCheck = crcCheck;
    options.title = "host content";
    std::string id;
    if (!quillon::WriteBifFileFromMedia(root, mediaPath, options, id, error))
        return false;
    SetContentPaths(root, id, PlayerExtension(mediaPath), out);
    if (!MakeSizedPlaceholder(out.playerPath, placeholderSize)) {
        if (error)
            *error = "cannot create " + out.playerPath;
        return false;
    }
    return true;
}

// Makes a content of size bytes under root. The player placeholder holds bytes
// that differ from the media, so a read that reaches the real file shows.
inline bool MakeContent(const std::string &root, uint32_t size, uint32_t seed, bool crcCheck, Content &out,
                        uint32_t indexOffset = 0xFFFFFFFFu)
{
    out.root = root;
    out.media = MediaBytes(size, seed);
    quillon::BifWriteOptions options;
    options.crcCheck = crcCheck;
    options.indexOffset = indexOffset;
    options.title = "test content";
    std::string error;
    if (!quillon::WriteBifFile(root, out.media.data(), size, options, out.id, &error))
        return false;
    SetContentPaths(root, out.id, ".wmv", out);
    return MakePlaceholder(out.playerPath);
}

// Writes the content's block-info file again, checked by CRC, as a faulty
// writer might leave it: the blocks in zeroCrcBlocks given a CRC of 0, and the
// last cut bytes of the body (the end of the CRC table) left out, with the
// body's length, CRC and hash made to match. false when it cannot be written.
inline bool RewriteCrcBifFile(const Content &c, std::initializer_list<uint32_t> zeroCrcBlocks, uint32_t cut = 0)
{
    const uint32_t size = static_cast<uint32_t>(c.media.size());
    quillon::CBifDigestBuilder builder(size, 2097152);
    for (uint32_t at = 0; at < size;) {
        const uint32_t n = builder.NextBlockLength();
        if (n == 0 || !builder.AddBlock(c.media.data() + at, n))
            return false;
        at += n;
    }
    std::string whole;
    quillon::BifMediaDigest digest;
    if (!quillon::ComputeBufferHash(c.media.data(), size, whole) || !builder.Finish(quillon::CSha1Hash(whole), digest))
        return false;
    for (uint32_t b : zeroCrcBlocks) {
        if (b >= digest.blockCrcs.size())
            return false;
        digest.blockCrcs[b] = 0;
    }
    quillon::BifWriteOptions options;
    options.crcCheck = true;
    options.title = "test content";
    std::vector<uint8_t> body, file;
    if (!quillon::EncodeBifBody(digest, options, body) || cut >= body.size())
        return false;
    body.resize(body.size() - cut);
    quillon::BifStore32(body.data() + quillon::kBifBodyLengthAt, static_cast<uint32_t>(body.size()));
    quillon::UpdateBifBodyCrc(body);
    return quillon::AssembleBifFile(options.headerText, body, file) && quillon::StoreBifFile(c.root, c.id, file);
}

}  // namespace testhost

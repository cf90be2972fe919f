#include "block_info_source.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "blockinfo/bif_layout.h"
#include "blockinfo/bif_writer.h"
#include "blockinfo/file_piece_info.h"
#include "range_fetcher.h"

namespace httpengine {

namespace {

bool IsUrl(const std::string &s)
{
    return s.compare(0, 7, "http://") == 0 || s.compare(0, 8, "https://") == 0;
}

bool ReadLocalFile(const std::string &path, std::vector<uint8_t> &out, std::string *error)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        if (error)
            *error = "cannot open " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart > 0 && size.QuadPart < quillon::kBifFileSizeLimit;
    if (ok) {
        out.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        ok = ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) && got == out.size();
    }
    CloseHandle(f);
    if (!ok && error)
        *error = "cannot read " + path + " (empty, too long for a block-info file, or unreadable)";
    return ok;
}

}  // namespace

bool MakeOriginContent(HttpSession &session, const std::string &mediaUrl, const std::string &bifSource,
                       const std::string &root, OriginContent &out, std::string *error)
{
    std::vector<uint8_t> bytes;
    out.bifFrom = bifSource.empty() ? mediaUrl + ".bif" : bifSource;
    if (IsUrl(out.bifFrom)) {
        OriginUrl url;
        if (!ParseOriginUrl(out.bifFrom, url, error))
            return false;
        if (!FetchWholeFile(session, url, quillon::kBifFileSizeLimit, bytes, error)) {
            if (error)
                *error = "cannot fetch the block-info file " + *error;
            return false;
        }
    } else if (!ReadLocalFile(out.bifFrom, bytes, error)) {
        return false;
    }
    quillon::CFilePieceInfo info;
    if (!info.LoadBifBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr)) {
        if (error)
            *error = out.bifFrom + " is not a valid block-info file";
        return false;
    }
    out.id = quillon::ContentIdOf(info.WholeFileHash());
    out.mediaSize = info.MediaFileSize();
    out.blocks = info.BlockCount();
    std::memcpy(out.fileHash, info.WholeFileHash().Bytes(), sizeof out.fileHash);
    out.dir = root + "\\" + out.id;
    const std::string path = out.dir + "\\bif.bif";
    if (!CreateDirectoryA(out.dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        if (error)
            *error = "cannot create " + out.dir;
        return false;
    }
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    const bool ok = f != INVALID_HANDLE_VALUE &&
                    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
    if (!ok && error)
        *error = "cannot write " + path;
    return ok;
}

}  // namespace httpengine

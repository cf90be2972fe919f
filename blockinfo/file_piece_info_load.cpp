// Reading a block-info file from disk; the checks are in LoadBifBytes.
#include <cstring>
#include <cwchar>
#include <string>

#include "blockinfo/bif_layout.h"
#include "blockinfo/disk_file.h"
#include "blockinfo/file_piece_info.h"

namespace quillon {

namespace {
// A root that does not exist: a bare name must never resolve to some file in the
// current or executable directory.
const char kNoRoot[] = "NO_CDiskFileRootPath";
}  // namespace

bool CFilePieceInfo::LoadBifFile(const char *path)
{
    CReentrantLockGuard guard(m_lock);
    Reset();
    // Only full paths load; a bare name is refused outright rather than resolved
    // against a root that merely ought not to exist.
    if (path == nullptr || std::strchr(path, '\\') == nullptr)
        return false;
    CDiskFile file(kNoRoot);
    if (!file.Exists(path) || !file.Open(path, false))
        return false;
    if (file.GetSize() >= kBifFileSizeLimit)
        return false;
    const uint8_t *data = file.ReadAll();
    const uint32_t length = file.DataLength();
    file.Close();
    if (data == nullptr)
        return false;
    return LoadBifBytes(data, length, path);
}

bool CFilePieceInfo::LoadBifFileW(const wchar_t *path)
{
    CReentrantLockGuard guard(m_lock);
    Reset();
    if (path == nullptr || std::wcschr(path, L'\\') == nullptr)
        return false;
    CDiskFile file(kNoRoot);
    if (!CDiskFile::ExistsW(path) || !file.OpenW(path, false))
        return false;
    if (file.GetSize() >= kBifFileSizeLimit)
        return false;
    const std::string shown = file.FullPath();
    const uint8_t *data = file.ReadAll();
    const uint32_t length = file.DataLength();
    file.Close();
    if (data == nullptr)
        return false;
    return LoadBifBytes(data, length, shown.c_str());
}

}  // namespace quillon

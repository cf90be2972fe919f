// Which paths name virtual files (CFileAccessMgr::ClassifyVirtualPath).
#include <windows.h>

#include <new>

#include "blockinfo/disk_file.h"
#include "blockinfo/file_piece_info.h"
#include "vfs/file_access_mgr.h"
#include "vfs/virtual_path.h"

namespace quillon {

namespace {

std::string LowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The kind a path names from its folded part after the root: a player when it
// holds "player", else a download engine when it holds "block".
DWORD KindOf(const std::wstring &foldedUnderRoot)
{
    if (foldedUnderRoot.find(L"PLAYER") != std::wstring::npos)
        return kKindPlayer;
    if (foldedUnderRoot.find(L"BLOCK") != std::wstring::npos)
        return kKindBlockReal;
    return kKindNone;
}

}  // namespace

Result<bool> CFileAccessMgr::ClassifyVirtualPath(LPCWSTR path, VirtualPath &out)
{
    if (path == nullptr || m_rootKey.empty())
        return false;
    try {
        // Nearly every path ends in a name that is not a media file's: it is
        // answered from its own text, without the system's resolution.
        std::string ext;
        const RawExtension raw = RawFinalExtension(path, ext);
        if (raw == RawExtension::kNone)
            return false;
        if (raw == RawExtension::kFound && (ext == "bif" || !m_mediaExtensions.IsMedia(ext)))
            return false;
        VirtualPath found;
        found.fullPath = ResolvePath(path);
        const std::wstring &full = found.fullPath;
        if (full.empty() || !ComponentsFit(full))
            return false;
        if (raw == RawExtension::kResolving && (RawFinalExtension(full.c_str(), ext) != RawExtension::kFound ||
                                                ext == "bif" || !m_mediaExtensions.IsMedia(ext)))
            return false;

        // The root counts wherever it occurs in the path; "player" and "block"
        // count only after it (a root named with one of them must not make
        // every path under it that kind).
        const std::wstring folded = FoldCase(full);
        const size_t rootAt = folded.find(m_rootKey);
        if (rootAt == std::wstring::npos)
            return false;
        const size_t last = full.rfind(L'\\');
        if (last == std::wstring::npos || last == 0)
            return false;
        const size_t before = full.rfind(L'\\', last - 1);
        if (before == std::wstring::npos || before + 1 == last)
            return false;
        // A content ID is ASCII text; a directory named otherwise is no content's.
        std::string id;
        for (size_t i = before + 1; i < last; ++i) {
            if (full[i] >= 0x80)
                return false;
            id += static_cast<char>(full[i]);
        }
        found.contentId = LowerAscii(id);
        found.bifPath = OpenableForm(full.substr(0, last + 1) + L"bif.bif");
        CFilePieceInfo info;
        if (!info.LoadBifFileW(found.bifPath.c_str()) ||
            LowerAscii(info.WholeFileHash().ToBase32()) != found.contentId) {
            // No block-info file: a folder of the host's that is no content.
            // One that is there but bad: a content that cannot be served.
            if (CDiskFile::ExistsW(found.bifPath.c_str()))
                return Status::Failed(ERROR_FILE_CORRUPT);
            return false;
        }
        found.mediaSize = info.MediaFileSize();
        found.kind = KindOf(folded.substr(rootAt + m_rootKey.size()));
        out = std::move(found);
        return true;
    } catch (const std::bad_alloc &) {
        // Whether the path is a virtual file's is not known: taking it for an
        // ordinary one would open the placeholder.
        return Status::Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
}

}  // namespace quillon

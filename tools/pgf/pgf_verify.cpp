#include "tools/pgf/pgf_verify.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

#include "blockinfo/bif_writer.h"
#include "blockinfo/file_piece_info.h"
#include "storage/block_check.h"
#include "storage/block_geometry.h"
#include "storage/piece_info_content.h"

namespace quillon {
namespace pgf {

namespace {

std::string Number(uint64_t v)
{
    return std::to_string(v);
}

// The block-info file of a record, loaded; null with a problem added otherwise.
std::unique_ptr<CFilePieceInfo> LoadRecordInfo(const std::string &root, const FileIndexRecord &record,
                                               PageFileImage &image)
{
    const std::string id = ContentIdOfHash(record.fileHash);
    const std::string path = root + "\\" + id + "\\bif.bif";
    std::unique_ptr<CFilePieceInfo> info(new (std::nothrow) CFilePieceInfo);
    if (!info) {
        image.problems.push_back("record " + id + ": out of memory");
        return nullptr;
    }
    // Asked before loading, so that a missing file and an unloadable one get different messages.
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        image.problems.push_back("record " + id + " has no block-info file (" + path + ")");
        return nullptr;
    }
    if (!info->LoadBifFile(path.c_str())) {
        image.problems.push_back("record " + id + ": " + path + " is not a loadable block-info file");
        return nullptr;
    }
    // The directory name alone does not prove what the file describes. Checking against another
    // content's values would make sound blocks look bad.
    if (ToHash20(info->WholeFileHash()) != record.fileHash) {
        image.problems.push_back("record " + id + ": " + path + " describes another content (" +
                                 ContentIdOf(info->WholeFileHash()) + ")");
        return nullptr;
    }
    return info;
}

// The state of one stored block whose slot holds it; a problem is added when bad.
BlockState CheckBlock(const CReadOnlyFile &file, const CFilePieceInfo &info, const CStoredContent &content,
                      const PageFileImage &image, const IndexedBlock &ib, std::vector<uint8_t> &buffer,
                      std::string &why)
{
    const SlotView &slot = image.slots[ib.slot];
    if (slot.header.mediaFileSize != info.MediaFileSize()) {
        why = "stored for a media file of " + Number(slot.header.mediaFileSize) + " bytes, the block-info file gives " +
              Number(info.MediaFileSize());
        return BlockState::kBad;
    }
    const uint32_t length = BlockLengthOf(content.MediaFileSize(), ib.block);
    if (length == 0) {
        why = "lies past the end of the media file";
        return BlockState::kBad;
    }
    if (!file.ReadAt(uint64_t(slot.offset) + kSlotHeaderSize, buffer.data(), length)) {
        why = "its " + Number(length) + " bytes cannot be read";
        return BlockState::kBad;
    }
    const BlockCheck check = CheckBlock(content, ib.block, buffer.data(), length);
    switch (check.verdict) {
    case BlockVerdict::kGood:
        return BlockState::kGood;
    case BlockVerdict::kBad:
        why = check.kind == BlockCheckKind::kCrc ? "its CRC-32 differs from the block-info file's"
                                                 : "its sampled hash differs from the block-info file's";
        return BlockState::kBad;
    case BlockVerdict::kUnchecked:
        break;
    }
    return BlockState::kUnchecked;
}

}  // namespace

VerifyCounts VerifyBlocks(const CReadOnlyFile &file, const std::string &root, PageFileImage &image)
{
    VerifyCounts counts;
    std::vector<uint8_t> buffer;
    try {
        // One buffer serves every block in turn. If it cannot be had, the counts stay zero and the
        // block states stay as the loader left them.
        buffer.resize(kBlockDataSize);
    } catch (const std::bad_alloc &) {
        image.problems.push_back("out of memory for a block");
        return counts;
    }
    size_t next = 0;
    for (uint32_t r = 0; r < image.records.size(); ++r) {
        const FileIndexRecord &record = image.records[r];
        // Declared before content, which is built on *info, so that content is destroyed first.
        std::unique_ptr<CFilePieceInfo> info = LoadRecordInfo(root, record, image);
        // A reader kind of 1, a download engine's: the kind whose reads are checked.
        std::unique_ptr<CPieceInfoContent> content;
        if (info)
            content.reset(new (std::nothrow) CPieceInfoContent(*info, 1));
        // The cursor also passes over stale blocks. Stopping at one would leave it short of the
        // next record's blocks, and none of those would be checked.
        for (; next < image.blocks.size() && image.blocks[next].record == r; ++next) {
            IndexedBlock &ib = image.blocks[next];
            // The slot holds something other than this block, so its bytes say nothing about it.
            // Stale blocks keep their state and enter none of the three counts; MatchBlocks has
            // already reported them.
            if (ib.state == BlockState::kStale)
                continue;
            std::string why;
            // Without a usable block-info file the record's blocks become unchecked, not bad. The
            // reason is filled in for bad blocks only.
            ib.state = content ? CheckBlock(file, *info, *content, image, ib, buffer, why) : BlockState::kUnchecked;
            if (ib.state == BlockState::kGood)
                ++counts.good;
            else if (ib.state == BlockState::kUnchecked)
                ++counts.unchecked;
            else {
                ++counts.bad;
                image.problems.push_back("bad block: " + ContentIdOfHash(record.fileHash) + " block " +
                                         Number(ib.block) + " in slot " + Number(ib.slot) + ": " + why);
            }
        }
    }
    return counts;
}

}  // namespace pgf
}  // namespace quillon

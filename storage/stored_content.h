#pragma once
// What the page file store needs to know of one content (one media file) to
// store and read its blocks: the values of its block-info file and the kind of
// the reader that is reading it. The write and read paths pass their block
// manager through this interface, so the store depends on nothing else of it.
#include <cstdint>
#include <string>

#include "storage/page_file_layout.h"

namespace quillon {

// ReaderKind() of a player.
constexpr uint32_t kPlayerReaderKind = 2;

class CStoredContent {
public:
    virtual ~CStoredContent() = default;

    // Whole-file hash of the media file; keys its index record.
    virtual Hash20 FileHash() const = 0;
    // Header text of the block-info file (kept in a new record when shorter
    // than 260 characters).
    virtual std::string HeaderText() const = 0;
    virtual uint32_t BlockCount() const = 0;
    virtual uint32_t MediaFileSize() const = 0;
    // Block size of the block-info file (every block but the last has it).
    virtual uint32_t BlockSize() const = 0;
    // Kind of the record whose read goes to the page file: 1 for a download
    // engine on a real file, 2 for a player (0 none, 3 generated handle).
    virtual uint32_t ReaderKind() const = 0;
    // True with the value of block b in the block-info file's CRC table, 0
    // included; false when the file declares no table or b lies outside it.
    // Which value a block is checked by is the block check's rule (block_check.h).
    virtual bool DeclaredBlockCrc(uint32_t b, uint32_t &crc) const = 0;
    // The base32 text of the block-info file's hash of block b; false when the
    // file has no hash for b.
    virtual bool ExpectedBlockHashText(uint32_t b, std::string &text) const = 0;
};

}  // namespace quillon

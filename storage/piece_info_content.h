#pragma once
// A content as the page file store sees it, read from a loaded block-info object
// (the one a block manager holds) and the kind of the reader at hand.
#include <cstdint>
#include <string>

#include "blockinfo/file_piece_info.h"
#include "storage/stored_content.h"

namespace quillon {

class CPieceInfoContent : public CStoredContent {
public:
    // info must stay loaded and unchanged while this object is used.
    CPieceInfoContent(const CFilePieceInfo &info, uint32_t readerKind) : m_info(info), m_readerKind(readerKind) { }

    Hash20 FileHash() const override;
    std::string HeaderText() const override { return m_info.HeaderText(); }
    uint32_t BlockCount() const override { return m_info.BlockCount(); }
    uint32_t MediaFileSize() const override { return m_info.MediaFileSize(); }
    uint32_t BlockSize() const override { return m_info.BlockSize(); }
    uint32_t ReaderKind() const override { return m_readerKind; }
    bool DeclaredBlockCrc(uint32_t b, uint32_t &crc) const override;
    bool ExpectedBlockHashText(uint32_t b, std::string &text) const override;
    const CFilePieceInfo &Info() const { return m_info; }

private:
    const CFilePieceInfo &m_info;
    uint32_t m_readerKind;
};

// The raw bytes of a hash, as the page file stores them.
Hash20 ToHash20(const CSha1Hash &h);

}  // namespace quillon

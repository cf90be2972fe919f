#pragma once
// A block manager as the page file store sees it: the values of the content's
// block-info file, and the kind of the reader on whose behalf a read is made
// (carried per call, so that two readers of one content never mix them up).
#include <cstring>
#include <string>

#include "storage/block_manager.h"
#include "storage/stored_content.h"

namespace quillon {

class CBlockContentView : public CStoredContent {
public:
    CBlockContentView(const CBlockManager &manager, uint32_t readerKind)
        : m_pieces(manager.PieceInfo()), m_readerKind(readerKind)
    {
    }

    Hash20 FileHash() const override
    {
        Hash20 out;
        std::memcpy(out.data(), m_pieces.WholeFileHash().Bytes(), out.size());
        return out;
    }
    std::string HeaderText() const override { return m_pieces.HeaderText(); }
    uint32_t BlockCount() const override { return m_pieces.BlockCount(); }
    uint32_t MediaFileSize() const override { return m_pieces.MediaFileSize(); }
    uint32_t BlockSize() const override { return m_pieces.BlockSize(); }
    uint32_t ReaderKind() const override { return m_readerKind; }
    bool DeclaredBlockCrc(uint32_t b, uint32_t &crc) const override
    {
        return m_pieces.HasCrcTag() && m_pieces.GetBlockCrc(b, crc) && crc != 0;
    }
    bool ExpectedBlockHashText(uint32_t b, std::string &text) const override
    {
        CSha1Hash hash;
        if (!m_pieces.GetBlockHash(b, hash))
            return false;
        hash.ToBase32(text);
        return true;
    }

private:
    const CFilePieceInfo &m_pieces;
    uint32_t m_readerKind;
};

}  // namespace quillon

#include "storage/piece_info_content.h"

#include <cstring>

namespace quillon {

Hash20 ToHash20(const CSha1Hash &h)
{
    Hash20 raw;
    std::memcpy(raw.data(), h.Bytes(), raw.size());
    return raw;
}

Hash20 CPieceInfoContent::FileHash() const
{
    return ToHash20(m_info.WholeFileHash());
}

bool CPieceInfoContent::DeclaredBlockCrc(uint32_t b, uint32_t &crc) const
{
    return m_info.HasCrcTag() && m_info.GetBlockCrc(b, crc);
}

bool CPieceInfoContent::ExpectedBlockHashText(uint32_t b, std::string &text) const
{
    CSha1Hash h;
    if (!m_info.GetBlockHash(b, h))
        return false;
    h.ToBase32(text);
    return true;
}

}  // namespace quillon

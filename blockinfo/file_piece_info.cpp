#include "blockinfo/file_piece_info.h"

#include <cstring>
#include <new>

#include "blockinfo/bif_layout.h"
#include "blockinfo/block_length.h"
#include "blockinfo/bif_verify.h"
#include "blockinfo/crc32.h"
#include "blockinfo/sample_source.h"
#include "blockinfo/sampled_hash.h"

namespace quillon {

bool BifBodyVerified(bool hashComputed, bool hashMatches, uint32_t storedCrc, uint32_t expectedCrc,
                     uint32_t computedCrc)
{
    if (hashComputed)
        return hashMatches;
    if (storedCrc == 0)
        return false;
    if (expectedCrc != 0 && expectedCrc != storedCrc)
        return false;
    return storedCrc == computedCrc;
}

namespace {

// The body's sampled hash: content size L, samples read from the body 56 bytes
// further on and cut at its end. The system hash is tried first; should it fail,
// the built-in SHA-1 gives the same text.
bool ComputeBodyHash(const uint8_t *body, uint32_t length, std::string &out)
{
    CRegionSampleSource source(body + kBifCheckedFrom, length - kBifCheckedFrom);
    if (ComputeSampledHash(length, source, out))
        return true;
    CRegionSampleSource again(body + kBifCheckedFrom, length - kBifCheckedFrom);
    return ComputeSampledHashBuiltin(length, again, out);
}

// Blocks must cover the media file exactly: later code finds a block by position
// / block size and indexes the block tables with the result.
bool GeometryFits(uint32_t mediaSize, uint32_t blockSize, uint32_t blockCount)
{
    if (mediaSize == 0)
        return blockCount == 0;
    if (blockSize == 0)
        return false;
    const uint64_t needed = (uint64_t(mediaSize) + blockSize - 1) / blockSize;
    return needed == blockCount;
}

}  // namespace

CFilePieceInfo::CFilePieceInfo() : m_Loaded(0)
{
    std::memset(m_CheckTag, 0, sizeof m_CheckTag);
    Reset();
}

CFilePieceInfo::~CFilePieceInfo()
{
    Reset();
}

void CFilePieceInfo::Reset()
{
    CReentrantLockGuard guard(m_Lock);
    m_BlockHashes.reset();
    m_BlockCrcs.reset();
    m_Body.reset();
    m_BodyLength = 0;
    m_MediaFileSize = 0;
    m_MediaFileTime = 0;
    m_MaxBitRate = 0;
    m_AvgBitRate = 0;
    m_Duration = 0;
    m_BlockCount = 0;
    m_BlockSize = 0;
    m_BodyCrc = 0;
    m_Loaded = 0;
    m_IndexOffset = kBifNoIndex;
    m_IndexLength = kBifNoIndex;
    m_MediaKind = kMediaKindNone;
    m_WholeFileHash = CSha1Hash();
    m_BodyHash = CSha1Hash();
}

bool CFilePieceInfo::HasCrcTag() const
{
    return std::memcmp(m_CheckTag, kBifCrcTag, sizeof kBifCrcTag) == 0;
}

bool CFilePieceInfo::GetBlockHash(uint32_t block, CSha1Hash &out) const
{
    if (!m_BlockHashes || block >= m_BlockCount)
        return false;
    out = m_BlockHashes[block];
    return true;
}

bool CFilePieceInfo::GetBlockCrc(uint32_t block, uint32_t &out) const
{
    if (!m_BlockCrcs || block >= m_BlockCount)
        return false;
    out = m_BlockCrcs[block];
    return true;
}

uint32_t CFilePieceInfo::BlockLength(uint32_t block) const
{
    // The loader refuses a block count that does not fit the size and block size.
    return BlockLengthOf(m_MediaFileSize, m_BlockSize, block);
}

bool CFilePieceInfo::LoadBifBytes(const uint8_t *data, uint32_t length, const char *path)
{
    CReentrantLockGuard guard(m_Lock);
    Reset();
    if (data == nullptr || length < kBifMinFileSize || length >= kBifFileSizeLimit)
        return false;
    uint32_t pos = 0;
    std::string header;
    try {
        ReadBifText(data, length, pos, kBifMaxHeaderText, header);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (length - pos < kBifMinAfterHeaderText)
        return false;
    const CSha1Hash expected(data + pos);
    pos += CSha1Hash::kSize;
    if (!ParseBody(header.c_str(), expected, data + pos, length - pos, 0))
        return false;
    try {
        m_Path = path ? path : "";
    } catch (const std::bad_alloc &) {
        Reset();
        return false;
    }
    m_Loaded = 1;
    return true;
}

bool CFilePieceInfo::ParseBody(const char *headerText, const CSha1Hash &expectedHash, const uint8_t *body,
                               uint32_t length, uint32_t expectedCrc)
{
    CReentrantLockGuard guard(m_Lock);
    bool ok = false;
    try {
        ok = ParseBodyLocked(headerText, expectedHash, body, length, expectedCrc);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok)
        Reset();
    return ok;
}

bool CFilePieceInfo::ParseBodyLocked(const char *headerText, const CSha1Hash &expectedHash, const uint8_t *body,
                                     uint32_t length, uint32_t expectedCrc)
{
    Reset();
    if (headerText != nullptr)
        m_HeaderText = headerText;
    // Shorter bodies cannot hold the fixed fields; LoadBifBytes never passes one.
    if (body == nullptr || length < kBifMinBodyLength)
        return false;

    const CCrc32 crc32;
    const uint32_t computedCrc = crc32.Compute(body + kBifCheckedFrom, length - kBifCheckedFrom);
    std::string hashText;
    const bool hashComputed = ComputeBodyHash(body, length, hashText);
    const bool hashMatches = hashComputed && hashText == expectedHash.ToBase32();
    if (hashComputed && !hashMatches)
        return false;

    m_BodyHash = expectedHash;
    m_Body.reset(new (std::nothrow) uint8_t[length]);
    if (!m_Body)
        return false;
    std::memcpy(m_Body.get(), body, length);
    m_BodyLength = length;
    const uint8_t *b = m_Body.get();

    BifFixedFields f;
    DecodeBifFixedFields(b, f);
    std::memcpy(m_CheckTag, f.checkTag, sizeof m_CheckTag);
    m_MediaFileTime = f.mediaTime;
    m_BodyCrc = f.bodyCrc;
    if (!BifBodyVerified(hashComputed, hashMatches, f.bodyCrc, expectedCrc, computedCrc))
        return false;
    if (std::memcmp(f.magic, kBifMagic, sizeof kBifMagic) != 0)
        return false;
    if (f.bodyLength != length)
        return false;
    if (!GeometryFits(f.mediaSize, f.blockSize, f.blockCount))
        return false;

    m_MediaFileSize = f.mediaSize;
    m_MaxBitRate = f.maxBitRate;
    m_AvgBitRate = f.avgBitRate;
    m_IndexOffset = f.indexOffset;
    m_IndexLength = f.indexLength;
    m_Duration = f.duration;
    m_MediaKind = f.mediaKind;
    m_BlockCount = f.blockCount;
    m_BlockSize = f.blockSize;

    uint32_t pos = kBifFixedLength;
    ReadBifText(b, length, pos, kBifMaxTitle, m_Title);
    ReadBifText(b, length, pos, kBifMaxAuthor, m_Author);
    ReadBifText(b, length, pos, kBifMaxRights, m_Rights);
    if (length - pos < CSha1Hash::kSize)
        return false;
    m_WholeFileHash = CSha1Hash(b + pos);
    pos += CSha1Hash::kSize;

    const uint32_t n = m_BlockCount;
    if (n != 0) {
        m_BlockHashes.reset(new (std::nothrow) CSha1Hash[n]);
        if (!m_BlockHashes)
            return false;
    }
    // The CRC table follows the full hash table, whether or not the body holds it.
    const uint64_t crcTableAt = uint64_t(pos) + uint64_t(n) * CSha1Hash::kSize;
    for (uint32_t i = 0; i < n && length - pos >= CSha1Hash::kSize; ++i) {
        m_BlockHashes[i] = CSha1Hash(b + pos);
        pos += CSha1Hash::kSize;
    }

    if (HasCrcTag() && n != 0) {
        m_BlockCrcs.reset(new (std::nothrow) uint32_t[n]);
        if (!m_BlockCrcs)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t at = crcTableAt + uint64_t(i) * 4;
            m_BlockCrcs[i] = (at + 4 <= length) ? BifLoad32(b + at) : 0;
        }
    }
    return true;
}

}  // namespace quillon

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

// A computed hash has the last word; the CRCs count only without one. A stored CRC of 0 then fails
// even if the computed CRC is also 0, while an expectedCrc of 0 merely skips its own comparison.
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
    // The region is 56 bytes shorter than the size being hashed. For a 1000-byte body the schedule
    // asks for (0, 1000), the source yields 944 bytes, and the size prefix still says 1000.
    // ParseBodyLocked has already refused bodies below kBifMinBodyLength, so the subtraction
    // cannot wrap.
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
    // An empty media file has no blocks, whatever its block size, even 0.
    if (mediaSize == 0)
        return blockCount == 0;
    if (blockSize == 0)
        return false;
    // Rounds up, in 64 bits because the sum can exceed 32: 5000000 bytes in blocks of 2097152 give
    // 7097151 / 2097152 = 3 blocks.
    const uint64_t needed = (uint64_t(mediaSize) + blockSize - 1) / blockSize;
    return needed == blockCount;
}

}  // namespace

CFilePieceInfo::CFilePieceInfo() : m_loaded(0)
{
    // Reset leaves the tag alone, so without this HasCrcTag would compare uninitialised bytes.
    std::memset(m_checkTag, 0, sizeof m_checkTag);
    Reset();
}

CFilePieceInfo::~CFilePieceInfo()
{
    Reset();
}

void CFilePieceInfo::Reset()
{
    // The load methods call this while already holding the lock, so the lock has to be re-entrant.
    CReentrantLockGuard guard(m_lock);
    m_blockHashes.reset();
    m_blockCrcs.reset();
    m_body.reset();
    m_bodyLength = 0;
    m_mediaFileSize = 0;
    m_mediaFileTime = 0;
    m_maxBitRate = 0;
    m_avgBitRate = 0;
    m_duration = 0;
    m_blockCount = 0;
    m_blockSize = 0;
    m_bodyCrc = 0;
    m_loaded = 0;
    m_indexOffset = kBifNoIndex;
    m_indexLength = kBifNoIndex;
    m_mediaKind = kMediaKindNone;
    m_wholeFileHash = CSha1Hash();
    m_bodyHash = CSha1Hash();
}

bool CFilePieceInfo::HasCrcTag() const
{
    // The tag outlives Reset, so this can be true for an object without a CRC table; GetBlockCrc
    // tests the table itself.
    return std::memcmp(m_checkTag, kBifCrcTag, sizeof kBifCrcTag) == 0;
}

bool CFilePieceInfo::GetBlockHash(uint32_t block, CSha1Hash &out) const
{
    if (!m_blockHashes || block >= m_blockCount)
        return false;
    out = m_blockHashes[block];
    return true;
}

bool CFilePieceInfo::GetBlockCrc(uint32_t block, uint32_t &out) const
{
    if (!m_blockCrcs || block >= m_blockCount)
        return false;
    out = m_blockCrcs[block];
    return true;
}

uint32_t CFilePieceInfo::BlockLength(uint32_t block) const
{
    // The loader refuses a block count that does not fit the size and block size.
    return BlockLengthOf(m_mediaFileSize, m_blockSize, block);
}

bool CFilePieceInfo::LoadBifBytes(const uint8_t *data, uint32_t length, const char *path)
{
    CReentrantLockGuard guard(m_lock);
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
    // Copying the path can run out of memory after the body has parsed; Reset then drops the
    // parsed tables and numbers.
    try {
        m_path = path ? path : "";
    } catch (const std::bad_alloc &) {
        Reset();
        return false;
    }
    m_loaded = 1;
    return true;
}

bool CFilePieceInfo::ParseBody(const char *headerText, const CSha1Hash &expectedHash, const uint8_t *body,
                               uint32_t length, uint32_t expectedCrc)
{
    CReentrantLockGuard guard(m_lock);
    bool ok = false;
    try {
        ok = ParseBodyLocked(headerText, expectedHash, body, length, expectedCrc);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    // A failed parse may have filled some fields and tables already. Reset clears those, but a
    // header text or tag stored on the way stays.
    if (!ok)
        Reset();
    return ok;
}

bool CFilePieceInfo::ParseBodyLocked(const char *headerText, const CSha1Hash &expectedHash, const uint8_t *body,
                                     uint32_t length, uint32_t expectedCrc)
{
    Reset();
    if (headerText != nullptr)
        m_headerText = headerText;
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

    m_bodyHash = expectedHash;
    m_body.reset(new (std::nothrow) uint8_t[length]);
    if (!m_body)
        return false;
    std::memcpy(m_body.get(), body, length);
    m_bodyLength = length;
    const uint8_t *b = m_body.get();

    BifFixedFields f;
    DecodeBifFixedFields(b, f);
    std::memcpy(m_checkTag, f.checkTag, sizeof m_checkTag);
    m_mediaFileTime = f.mediaTime;
    m_bodyCrc = f.bodyCrc;
    if (!BifBodyVerified(hashComputed, hashMatches, f.bodyCrc, expectedCrc, computedCrc))
        return false;
    if (std::memcmp(f.magic, kBifMagic, sizeof kBifMagic) != 0)
        return false;
    if (f.bodyLength != length)
        return false;
    if (!GeometryFits(f.mediaSize, f.blockSize, f.blockCount))
        return false;

    m_mediaFileSize = f.mediaSize;
    m_maxBitRate = f.maxBitRate;
    m_avgBitRate = f.avgBitRate;
    m_indexOffset = f.indexOffset;
    m_indexLength = f.indexLength;
    m_duration = f.duration;
    m_mediaKind = f.mediaKind;
    m_blockCount = f.blockCount;
    m_blockSize = f.blockSize;

    uint32_t pos = kBifFixedLength;
    ReadBifText(b, length, pos, kBifMaxTitle, m_title);
    ReadBifText(b, length, pos, kBifMaxAuthor, m_author);
    ReadBifText(b, length, pos, kBifMaxRights, m_rights);
    if (length - pos < CSha1Hash::kSize)
        return false;
    m_wholeFileHash = CSha1Hash(b + pos);
    pos += CSha1Hash::kSize;

    const uint32_t n = m_blockCount;
    if (n != 0) {
        m_blockHashes.reset(new (std::nothrow) CSha1Hash[n]);
        if (!m_blockHashes)
            return false;
    }
    // The CRC table follows the full hash table, whether or not the body holds it.
    const uint64_t crcTableAt = uint64_t(pos) + uint64_t(n) * CSha1Hash::kSize;
    for (uint32_t i = 0; i < n && length - pos >= CSha1Hash::kSize; ++i) {
        m_blockHashes[i] = CSha1Hash(b + pos);
        pos += CSha1Hash::kSize;
    }

    if (HasCrcTag() && n != 0) {
        // A file that declares CRCs gives one for every block: a table cut short
        // is a bad file, refused here rather than block by block later.
        if (crcTableAt + uint64_t(n) * 4 > length)
            return false;
        m_blockCrcs.reset(new (std::nothrow) uint32_t[n]);
        if (!m_blockCrcs)
            return false;
        for (uint32_t i = 0; i < n; ++i)
            m_blockCrcs[i] = BifLoad32(b + crcTableAt + uint64_t(i) * 4);
    }
    return true;
}

}  // namespace quillon

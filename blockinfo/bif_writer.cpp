/*
 * Builds the bytes of a block-info file, either from media in memory or from check values gathered
 * earlier. BuildBifFile feeds the media to the digest builder block by block, hashes the whole and
 * passes the digest to BuildBifFileFromDigest. That encodes the body, then puts the header text
 * and the body hash in front of it. The body hash is taken from the finished body, so a later
 * change to the bytes it covers calls for assembling the file again.
 */
#include "blockinfo/bif_writer.h"

#include <cstring>
#include <new>

#include "blockinfo/bif_layout.h"
#include "blockinfo/crc32.h"
#include "blockinfo/sample_source.h"
#include "blockinfo/sampled_hash.h"

namespace quillon {

namespace {

// Returns false in every case, so a check can report its reason and leave in one statement; error
// may be null.
bool Fail(std::string *error, const char *why)
{
    if (error != nullptr)
        *error = why;
    return false;
}

void AppendText(std::vector<uint8_t> &out, const std::string &text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void AppendHash(std::vector<uint8_t> &out, const CSha1Hash &hash)
{
    out.insert(out.end(), hash.Bytes(), hash.Bytes() + CSha1Hash::kSize);
}

// A reader such as ReadBifText stops at the first zero byte, so a zero inside a text would shift
// everything stored after it.
bool HasZero(const std::string &text)
{
    return text.find('\0') != std::string::npos;
}

}  // namespace

CBifDigestBuilder::CBifDigestBuilder(uint32_t mediaSize, uint32_t blockSize) : m_blockSize(blockSize), m_done(0)
{
    m_digest.mediaSize = mediaSize;
}

// AddBlock accepts exactly this length, so m_done never passes mediaSize and the subtraction
// cannot wrap. 5000000 bytes in blocks of 2097152 give 2097152, 2097152, 805696 and then 0.
uint32_t CBifDigestBuilder::NextBlockLength() const
{
    const uint32_t rest = m_digest.mediaSize - m_done;
    if (m_blockSize == 0)
        return 0;
    return rest < m_blockSize ? rest : m_blockSize;
}

bool CBifDigestBuilder::AddBlock(const void *data, uint32_t length)
{
    const uint32_t want = NextBlockLength();
    if (want == 0 || length != want || data == nullptr)
        return false;
    std::string text;
    if (!ComputeBufferHash(data, length, text))
        return false;
    const CCrc32 crc;
    try {
        m_digest.blockHashes.push_back(CSha1Hash(text.c_str()));
        m_digest.blockCrcs.push_back(crc.Compute(data, length));
    } catch (const std::bad_alloc &) {
        return false;
    }
    m_done += length;
    return true;
}

bool CBifDigestBuilder::Finish(const CSha1Hash &wholeFileHash, BifMediaDigest &out)
{
    // Media of size 0 passes here without a block; EncodeBifBody refuses it later.
    if (m_done != m_digest.mediaSize)
        return false;
    m_digest.wholeFileHash = wholeFileHash;
    out = m_digest;
    return true;
}

uint16_t DetectMediaKind(const void *head, uint32_t length)
{
    static const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const uint8_t kRealMedia[4] = {0x2E, 0x52, 0x4D, 0x46};  // ".RMF"
    if (head == nullptr)
        return kMediaKindNone;
    // The length is tested first so that a short head is not read past its end.
    if (length >= sizeof kAsfHeader && std::memcmp(head, kAsfHeader, sizeof kAsfHeader) == 0)
        return kMediaKindAsf;
    if (length >= sizeof kRealMedia && std::memcmp(head, kRealMedia, sizeof kRealMedia) == 0)
        return kMediaKindRealMedia;
    return kMediaKindNone;
}

// Works in three steps: check the digest and options, append the variable parts behind a zeroed
// fixed area, then fill that area in once the total length is known. body is left untouched when
// one of the checks before the first append fails.
bool EncodeBifBody(const BifMediaDigest &digest, const BifWriteOptions &options, std::vector<uint8_t> &body,
                   std::string *error)
{
    if (options.title.size() > kBifMaxTitle || HasZero(options.title))
        return Fail(error, "title longer than 256 characters or holding a zero byte");
    if (options.author.size() > kBifMaxAuthor || HasZero(options.author))
        return Fail(error, "author longer than 128 characters or holding a zero byte");
    if (options.rights.size() > kBifMaxRights || HasZero(options.rights))
        return Fail(error, "rights notice longer than 128 characters or holding a zero byte");
    const size_t n = digest.blockHashes.size();
    // The count is stored in a 16-bit field.
    if (n > 0xFFFF)
        return Fail(error, "more than 65535 blocks");
    if (options.crcCheck && digest.blockCrcs.size() != n)
        return Fail(error, "block CRCs missing");
    if (digest.mediaSize == 0)
        return Fail(error, "empty media");
    // Rounds up in 64 bits, since the sum can exceed 32 bits for media near 4 GiB. 5000000 bytes
    // with blocks of 2097152 need n = 3.
    if (options.blockSize == 0 || (uint64_t(digest.mediaSize) + options.blockSize - 1) / options.blockSize != n)
        return Fail(error, "block count does not match media size and block size");
    // An offset equal to the media size is accepted and gives an index length of 0.
    if (options.indexOffset != kBifNoIndex && options.indexOffset > digest.mediaSize)
        return Fail(error, "index offset beyond the end of the media");

    try {
        // Holds the place of the fixed fields, so the texts start at offset 92.
        body.assign(kBifFixedLength, 0);
        AppendText(body, options.title);
        AppendText(body, options.author);
        AppendText(body, options.rights);
        AppendHash(body, digest.wholeFileHash);
        for (const CSha1Hash &h : digest.blockHashes)
            AppendHash(body, h);
        if (options.crcCheck) {
            for (uint32_t crc : digest.blockCrcs) {
                uint8_t le[4];
                BifStore32(le, crc);
                body.insert(body.end(), le, le + 4);
            }
        }
    } catch (const std::bad_alloc &) {
        return Fail(error, "out of memory");
    }
    // Bounds the body alone, which also makes the 32-bit cast of its size below lossless. The
    // finished file is measured again after the header text and hash are added.
    if (body.size() >= kBifFileSizeLimit)
        return Fail(error, "block-info body too large");

    BifFixedFields f;
    std::memcpy(f.magic, kBifMagic, 4);
    f.mediaTime = options.mediaTime;
    if (options.crcCheck)
        std::memcpy(f.checkTag, kBifCrcTag, 4);
    else
        std::memset(f.checkTag, 0, 4);
    f.bodyCrc = 0;
    f.bodyLength = uint32_t(body.size());
    f.mediaSize = digest.mediaSize;
    f.maxBitRate = options.maxBitRate;
    f.avgBitRate = options.avgBitRate;
    f.indexOffset = options.indexOffset;
    f.indexLength = options.indexOffset == kBifNoIndex ? kBifNoIndex : digest.mediaSize - options.indexOffset;
    f.duration = options.duration;
    f.mediaKind = options.mediaKind;
    f.blockCount = uint16_t(n);
    f.blockSize = options.blockSize;
    EncodeBifFixedFields(f, body.data());
    // Has to follow the encoding of the fixed fields: the CRC covers them from the body length on,
    // and encoding afterwards would overwrite it with 0.
    if (options.bodyCrc)
        UpdateBifBodyCrc(body);
    return true;
}

void UpdateBifBodyCrc(std::vector<uint8_t> &body)
{
    // A body that is too short is left as it is, and the caller is not told.
    if (body.size() < kBifMinBodyLength)
        return;
    const CCrc32 crc;
    // The CRC field at 12 lies before the covered range, which starts at 56, so storing the value
    // changes neither the CRC nor the input of the body hash.
    BifStore32(body.data() + kBifBodyCrcAt,
               crc.Compute(body.data() + kBifCheckedFrom, uint32_t(body.size() - kBifCheckedFrom)));
}

// headerText is not checked here; BuildBifFileFromDigest tests its length and looks for zero bytes
// before calling.
bool AssembleBifFile(const std::string &headerText, const std::vector<uint8_t> &body, std::vector<uint8_t> &file)
{
    // At least one byte must remain from offset 56 on, and the size must fit in 32 bits.
    if (body.size() <= kBifCheckedFrom || body.size() >= 0xFFFFFFFFu)
        return false;
    const uint32_t length = uint32_t(body.size());
    // The source starts at body offset 56, while the length given to the hash is that of the whole
    // body. Recomputing the same hash takes the same pair.
    CRegionSampleSource source(body.data() + kBifCheckedFrom, length - kBifCheckedFrom);
    std::string text;
    if (!ComputeSampledHash(length, source, text))
        return false;
    const CSha1Hash hash(text.c_str());
    try {
        file.clear();
        AppendText(file, headerText);
        AppendHash(file, hash);
        file.insert(file.end(), body.begin(), body.end());
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Only letters change. Base32Value gives both cases the same value, so lowering them does not
// affect decoding.
std::string ContentIdOf(const CSha1Hash &wholeFileHash)
{
    std::string id = wholeFileHash.ToBase32();
    for (char &c : id)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return id;
}

bool BuildBifFileFromDigest(const BifMediaDigest &digest, const BifWriteOptions &options, std::vector<uint8_t> &file,
                            std::string *error)
{
    if (options.headerText.size() > kBifMaxHeaderText || HasZero(options.headerText))
        return Fail(error, "header text longer than 2048 characters or holding a zero byte");
    std::vector<uint8_t> body;
    if (!EncodeBifBody(digest, options, body, error))
        return false;
    if (!AssembleBifFile(options.headerText, body, file))
        return Fail(error, "body hash failed");
    // With empty texts the file takes 136 bytes plus 20 per block, or 24 with block CRCs, so at
    // most 2553 or 2127 blocks fit. On this failure file already holds the oversized bytes, so
    // callers must go by the result.
    if (file.size() >= kBifFileSizeLimit)
        return Fail(error, "block-info file would be 51200 bytes or more");
    return true;
}

bool BuildBifFile(const void *media, uint32_t size, const BifWriteOptions &options, std::vector<uint8_t> &file,
                  std::string &contentId, std::string *error)
{
    if (media == nullptr || size == 0)
        return Fail(error, "empty media");
    // Without this test the builder would ask for blocks of length 0 and refuse them, and the
    // error would wrongly blame hashing.
    if (options.blockSize == 0)
        return Fail(error, "block size 0");
    CBifDigestBuilder builder(size, options.blockSize);
    const uint8_t *p = static_cast<const uint8_t *>(media);
    // done advances in step with the builder's own count, so n is not 0 while bytes remain and the
    // loop ends exactly at size.
    for (uint32_t done = 0; done < size;) {
        const uint32_t n = builder.NextBlockLength();
        if (!builder.AddBlock(p + done, n))
            return Fail(error, "block hash failed");
        done += n;
    }
    std::string whole;
    if (!ComputeBufferHash(media, size, whole))
        return Fail(error, "whole-file hash failed");
    BifMediaDigest digest;
    if (!builder.Finish(CSha1Hash(whole.c_str()), digest))
        return Fail(error, "blocks missing");
    // Works on a copy because detection replaces the media kind and the caller's options are
    // const.
    BifWriteOptions o = options;
    if (o.detectMediaKind)
        o.mediaKind = DetectMediaKind(media, size);
    if (!BuildBifFileFromDigest(digest, o, file, error))
        return false;
    // Set only once the file is complete, so a failed call leaves contentId as it was.
    contentId = ContentIdOf(digest.wholeFileHash);
    return true;
}

}  // namespace quillon

#pragma once
// Writing block-info files for hosts, tools and test fixtures.
//
// The portable part builds the bytes of a file from media bytes in memory, or
// from the check values of a media file gathered block by block. WriteBifFile
// and WriteBifFileFromMedia (Windows build only) store root\<content ID>\bif.bif;
// the content ID is the lower-cased base32 text of the whole-file hash.
#include <cstdint>
#include <string>
#include <vector>

#include "blockinfo/sha1_hash.h"

namespace quillon {

struct BifWriteOptions {
    bool crcCheck = false;  // "CRC" tag and a CRC per block; else blocks are checked by hash
    bool bodyCrc = true;    // store the body CRC (0 = none)
    uint32_t blockSize = 2097152;
    uint32_t mediaTime = 0;  // seconds since 1970
    uint32_t maxBitRate = 0;
    uint32_t avgBitRate = 0;
    uint32_t indexOffset = 0xFFFFFFFFu;  // none; the index length is media size - offset
    uint32_t duration = 0;
    bool detectMediaKind = true;  // media kind from the media's first bytes
    uint16_t mediaKind = 0xFFFF;  // otherwise this: 0 ASF, 1 RealMedia, 0xFFFF none
    std::string title;            // at most 256 characters
    std::string author;           // at most 128
    std::string rights;           // at most 128
    std::string headerText;       // at most 2048
};

// Check values of a whole media file.
struct BifMediaDigest {
    uint32_t mediaSize = 0;
    CSha1Hash wholeFileHash;
    std::vector<CSha1Hash> blockHashes;
    std::vector<uint32_t> blockCrcs;
};

// Collects the check values of a media file block by block, in order.
class CBifDigestBuilder {
public:
    CBifDigestBuilder(uint32_t mediaSize, uint32_t blockSize);
    // Adds the next block (blockSize bytes, the last one what remains). false when
    // the block has the wrong length, comes after the last or cannot be hashed.
    bool AddBlock(const void *data, uint32_t length);
    // The length the next block must have; 0 when all blocks are in.
    uint32_t NextBlockLength() const;
    // With the whole-file hash: false unless every block was added.
    bool Finish(const CSha1Hash &wholeFileHash, BifMediaDigest &out);

private:
    BifMediaDigest m_digest;
    uint32_t m_blockSize;
    uint32_t m_done;  // bytes added
};

// The media kind told by the first bytes of a media file: ASF or RealMedia
// header, else none.
uint16_t DetectMediaKind(const void *head, uint32_t length);

// The body (with body length and, when options.bodyCrc, body CRC filled in).
// false with a reason in error when a text is too long, the block count does not
// fit the layout or the block geometry is wrong.
bool EncodeBifBody(const BifMediaDigest &digest, const BifWriteOptions &options, std::vector<uint8_t> &body,
                   std::string *error = nullptr);
// Stores the CRC of body bytes 56.. at body offset 12 (body of at least 112 bytes).
void UpdateBifBodyCrc(std::vector<uint8_t> &body);
// header text + '\0' + sampled hash of body + body. Does not look into the body.
bool AssembleBifFile(const std::string &headerText, const std::vector<uint8_t> &body, std::vector<uint8_t> &file);

// All of it from media bytes in memory; contentId gets the lower-cased content
// ID. false (with error) when the media is empty or the file would not be a
// loadable block-info file (51200 bytes or more).
bool BuildBifFile(const void *media, uint32_t size, const BifWriteOptions &options, std::vector<uint8_t> &file,
                  std::string &contentId, std::string *error = nullptr);
bool BuildBifFileFromDigest(const BifMediaDigest &digest, const BifWriteOptions &options, std::vector<uint8_t> &file,
                            std::string *error = nullptr);

// The content ID of a whole-file hash: its base32 text in lower case.
std::string ContentIdOf(const CSha1Hash &wholeFileHash);

// Windows build only: creates rootDir\<content ID>\bif.bif (replacing an old one).
bool WriteBifFile(const std::string &rootDir, const void *media, uint32_t size, const BifWriteOptions &options,
                  std::string &contentId, std::string *error = nullptr);
// Why BuildBifFileFromMedia failed.
enum class BifMediaFailure {
    kNone,
    kOpen,      // no such file, or it cannot be opened or sized
    kEmpty,     // no bytes
    kTooLarge,  // 4 GiB or more
    kRead,      // a read or a hash failed part way
    kNoMemory,
    kEncode,  // options and media do not make a loadable file (EncodeBifBody's reasons)
};
// Windows build only: the bytes of the block-info file of a media file on disk,
// read one block at a time (the media is never held in memory whole).
bool BuildBifFileFromMedia(const std::string &mediaPath, const BifWriteOptions &options, std::vector<uint8_t> &file,
                           std::string &contentId, std::string *error = nullptr, BifMediaFailure *failure = nullptr);
// Windows build only: the same from a media file on disk, read one block at a
// time (the media is never held in memory whole).
bool WriteBifFileFromMedia(const std::string &rootDir, const std::string &mediaPath, const BifWriteOptions &options,
                           std::string &contentId, std::string *error = nullptr);
// Windows build only: the content ID of a media file on disk, from the same
// whole-file hash, reading only its samples.
bool ContentIdOfMediaFile(const std::string &mediaPath, std::string &contentId, std::string *error = nullptr);
// Windows build only: writes file bytes as rootDir\<contentId>\bif.bif.
bool StoreBifFile(const std::string &rootDir, const std::string &contentId, const std::vector<uint8_t> &file,
                  std::string *error = nullptr);

}  // namespace quillon

#pragma once
// A loaded and verified block-info file: media file size, block geometry, the
// check value of every block, index range, descriptive texts and whole-file hash.
//
// LoadBifFile reads a file and verifies it; LoadBifBytes and ParseBody do the
// checking and parsing on bytes in memory (both builds). A failed load leaves the
// object reset. LoadBifFile, LoadBifBytes, ParseBody and Reset are serialised by
// the object's re-entrant lock; the accessors are plain reads, to be used once a
// load has finished.
#include <cstdint>
#include <memory>
#include <string>

#include "blockinfo/reentrant_lock.h"
#include "blockinfo/sha1_hash.h"

namespace quillon {

class CFilePieceInfo {
public:
    CFilePieceInfo();
    ~CFilePieceInfo();
    CFilePieceInfo(const CFilePieceInfo &) = delete;
    CFilePieceInfo &operator=(const CFilePieceInfo &) = delete;

    // Reads and verifies the block-info file at path, which must be a full path: a
    // name without a backslash never loads. Files of 51200 bytes or more are
    // refused. Windows build only (file I/O).
    bool LoadBifFile(const char *path);
    // The same for a wide full path, opened as it is (any length the system
    // takes); Path() is then its text in the ANSI code page.
    bool LoadBifFileW(const wchar_t *path);

    // The checks and parsing of LoadBifFile on the file's bytes: at least 132 and
    // fewer than 51200 bytes; header text (at most 2048 characters, else read as
    // empty), 20-byte body hash, body of at least 112 bytes. On success keeps path
    // (may be null) as the file path and sets the loaded flag.
    bool LoadBifBytes(const uint8_t *data, uint32_t length, const char *path);

    // Verifies and parses a body of length bytes. headerText (may be null) becomes
    // the header text. The body's sampled hash must equal expectedHash; only when
    // that hash cannot be computed does the body CRC decide (against expectedCrc
    // when it is not 0). Fails on wrong magic, a body-length field other than
    // length, a body too short for the whole-file hash, a block count that does
    // not fit the media size and block size, and a "CRC" tag whose table does not
    // hold a CRC for every block. Missing texts read as empty and missing block
    // hashes stay zero. Does not set the loaded flag.
    bool ParseBody(const char *headerText, const CSha1Hash &expectedHash, const uint8_t *body, uint32_t length,
                   uint32_t expectedCrc);

    // Frees the tables and the body copy; numbers to 0, index range to none, media
    // kind to none, hashes to zero. Keeps texts, path and check tag.
    void Reset();

    bool IsLoaded() const { return m_loaded != 0; }
    uint32_t MediaFileSize() const { return m_mediaFileSize; }
    uint32_t MediaFileTime() const { return m_mediaFileTime; }
    uint32_t MaxBitRate() const { return m_maxBitRate; }
    uint32_t AvgBitRate() const { return m_avgBitRate; }
    uint32_t IndexOffset() const { return m_indexOffset; }  // 0xFFFFFFFF: no index
    uint32_t IndexLength() const { return m_indexLength; }  // 0xFFFFFFFF: no index
    uint32_t Duration() const { return m_duration; }
    uint16_t MediaKind() const { return m_mediaKind; }  // 0 ASF, 1 RealMedia, 0xFFFF none
    const std::string &Title() const { return m_title; }
    const std::string &Author() const { return m_author; }
    const std::string &Rights() const { return m_rights; }
    const CSha1Hash &WholeFileHash() const { return m_wholeFileHash; }
    uint32_t BlockCount() const { return m_blockCount; }
    uint32_t BlockSize() const { return m_blockSize; }
    const CSha1Hash &BodyHash() const { return m_bodyHash; }
    uint32_t BodyCrc() const { return m_bodyCrc; }
    const std::string &HeaderText() const { return m_headerText; }
    const std::string &Path() const { return m_path; }
    const uint8_t *Body() const { return m_body.get(); }
    uint32_t BodyLength() const { return m_bodyLength; }
    // The four tag bytes of the last body read (zero before any).
    const uint8_t *CheckTag() const { return m_checkTag; }
    // True when the tag declares a per-block CRC table (blocks are checked by CRC).
    bool HasCrcTag() const;

    // Block tables; null when absent (no blocks, or no CRC tag for the CRCs).
    const CSha1Hash *BlockHashes() const { return m_blockHashes.get(); }
    const uint32_t *BlockCrcs() const { return m_blockCrcs.get(); }
    // Checked lookups: false for an index at or beyond the block count or an
    // absent table.
    bool GetBlockHash(uint32_t block, CSha1Hash &out) const;
    bool GetBlockCrc(uint32_t block, uint32_t &out) const;
    // Size of block i (the last may be shorter); 0 for an index out of range.
    uint32_t BlockLength(uint32_t block) const;

private:
    bool ParseBodyLocked(const char *headerText, const CSha1Hash &expectedHash, const uint8_t *body, uint32_t length,
                         uint32_t expectedCrc);

    uint32_t m_mediaFileSize;
    uint32_t m_mediaFileTime;
    uint32_t m_maxBitRate;
    uint32_t m_avgBitRate;
    uint32_t m_indexOffset;
    uint32_t m_indexLength;
    uint32_t m_duration;
    uint16_t m_mediaKind;
    std::string m_title;
    std::string m_author;
    std::string m_rights;
    CSha1Hash m_wholeFileHash;
    std::unique_ptr<CSha1Hash[]> m_blockHashes;
    uint32_t m_blockCount;
    uint32_t m_blockSize;
    CSha1Hash m_bodyHash;
    uint32_t m_bodyCrc;
    std::string m_headerText;
    std::string m_path;
    std::unique_ptr<uint8_t[]> m_body;
    uint32_t m_bodyLength;
    uint32_t m_loaded;
    std::unique_ptr<uint32_t[]> m_blockCrcs;
    uint8_t m_checkTag[4];
    CReentrantLock m_lock{kRankBlockInfo, "block-info lock"};
};

}  // namespace quillon

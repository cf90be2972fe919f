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

    // The checks and parsing of LoadBifFile on the file's bytes: at least 132 and
    // fewer than 51200 bytes; header text (at most 2048 characters, else read as
    // empty), 20-byte body hash, body of at least 112 bytes. On success keeps path
    // (may be null) as the file path and sets the loaded flag.
    bool LoadBifBytes(const uint8_t *data, uint32_t length, const char *path);

    // Verifies and parses a body of length bytes. headerText (may be null) becomes
    // the header text. The body's sampled hash must equal expectedHash; only when
    // that hash cannot be computed does the body CRC decide (against expectedCrc
    // when it is not 0). Fails on wrong magic, a body-length field other than
    // length, a body too short for the whole-file hash, and a block count that does
    // not fit the media size and block size. Missing texts read as empty, missing
    // block hashes stay zero, missing block CRCs read as 0. Does not set the
    // loaded flag.
    bool ParseBody(const char *headerText, const CSha1Hash &expectedHash, const uint8_t *body, uint32_t length,
                   uint32_t expectedCrc);

    // Frees the tables and the body copy; numbers to 0, index range to none, media
    // kind to none, hashes to zero. Keeps texts, path and check tag.
    void Reset();

    bool IsLoaded() const { return m_Loaded != 0; }
    uint32_t MediaFileSize() const { return m_MediaFileSize; }
    uint32_t MediaFileTime() const { return m_MediaFileTime; }
    uint32_t MaxBitRate() const { return m_MaxBitRate; }
    uint32_t AvgBitRate() const { return m_AvgBitRate; }
    uint32_t IndexOffset() const { return m_IndexOffset; }  // 0xFFFFFFFF: no index
    uint32_t IndexLength() const { return m_IndexLength; }  // 0xFFFFFFFF: no index
    uint32_t Duration() const { return m_Duration; }
    uint16_t MediaKind() const { return m_MediaKind; }  // 0 ASF, 1 RealMedia, 0xFFFF none
    const std::string &Title() const { return m_Title; }
    const std::string &Author() const { return m_Author; }
    const std::string &Rights() const { return m_Rights; }
    const CSha1Hash &WholeFileHash() const { return m_WholeFileHash; }
    uint32_t BlockCount() const { return m_BlockCount; }
    uint32_t BlockSize() const { return m_BlockSize; }
    const CSha1Hash &BodyHash() const { return m_BodyHash; }
    uint32_t BodyCrc() const { return m_BodyCrc; }
    const std::string &HeaderText() const { return m_HeaderText; }
    const std::string &Path() const { return m_Path; }
    const uint8_t *Body() const { return m_Body.get(); }
    uint32_t BodyLength() const { return m_BodyLength; }
    // The four tag bytes of the last body read (zero before any).
    const uint8_t *CheckTag() const { return m_CheckTag; }
    // True when the tag declares a per-block CRC table (blocks are checked by CRC).
    bool HasCrcTag() const;

    // Block tables; null when absent (no blocks, or no CRC tag for the CRCs).
    const CSha1Hash *BlockHashes() const { return m_BlockHashes.get(); }
    const uint32_t *BlockCrcs() const { return m_BlockCrcs.get(); }
    // Checked lookups: false for an index at or beyond the block count or an
    // absent table.
    bool GetBlockHash(uint32_t block, CSha1Hash &out) const;
    bool GetBlockCrc(uint32_t block, uint32_t &out) const;
    // Size of block i (the last may be shorter); 0 for an index out of range.
    uint32_t BlockLength(uint32_t block) const;

private:
    bool ParseBodyLocked(const char *headerText, const CSha1Hash &expectedHash, const uint8_t *body, uint32_t length,
                         uint32_t expectedCrc);

    uint32_t m_MediaFileSize;
    uint32_t m_MediaFileTime;
    uint32_t m_MaxBitRate;
    uint32_t m_AvgBitRate;
    uint32_t m_IndexOffset;
    uint32_t m_IndexLength;
    uint32_t m_Duration;
    uint16_t m_MediaKind;
    std::string m_Title;
    std::string m_Author;
    std::string m_Rights;
    CSha1Hash m_WholeFileHash;
    std::unique_ptr<CSha1Hash[]> m_BlockHashes;
    uint32_t m_BlockCount;
    uint32_t m_BlockSize;
    CSha1Hash m_BodyHash;
    uint32_t m_BodyCrc;
    std::string m_HeaderText;
    std::string m_Path;
    std::unique_ptr<uint8_t[]> m_Body;
    uint32_t m_BodyLength;
    uint32_t m_Loaded;
    std::unique_ptr<uint32_t[]> m_BlockCrcs;
    uint8_t m_CheckTag[4];
    CReentrantLock m_Lock;
};

}  // namespace quillon

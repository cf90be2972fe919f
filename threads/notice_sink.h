#pragma once
// INoticeSink: where the layers report what the host is told about. Each
// method names one thing that happened and carries its facts; how the host
// hears of it (which message, which thread) is the sink's business
// (host/notice_poster.h is the one that posts). Every method may be called
// from any thread at once; none waits for the host.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

// A record the host reads by address after a read notice (the 36-byte
// QuillonReadNotice): one per kind of notice, rewritten in place for each.
class INoticeRecord {
public:
    // The address the host is given.
    virtual const void *Address() const = 0;
    // Rewrites the record with length bytes of text (cut at its capacity),
    // offset and bytes. The sink calls it just before the host is told, so
    // that a host that reads late sees the newest notice of the kind.
    virtual void Fill(const char *text, size_t length, uint32_t offset, uint32_t bytes) = 0;

protected:
    ~INoticeRecord() = default;
};

class INoticeSink {
public:
    // A stored block was dropped from the page file (its slot given to
    // another block): block number block of the media file whose whole-file
    // hash is fileHash.
    virtual void BlockDropped(const std::array<uint8_t, 20> &fileHash, uint32_t block) = 0;

    // The local scan finished with entryCount LocalBitsetEntry records in
    // entries, a process-heap block. True: the block is the host's now (it
    // frees it) and the caller forgets it. False: the host was not told, the
    // block is still the caller's to free, and GetLastError says why.
    virtual bool LocalScanDone(void *entries, uint32_t entryCount) = 0;

    // A read waits for bytes bytes at offset of the content contentId; the
    // host reads record, filled with them.
    virtual void ReadWaits(INoticeRecord &record, const std::string &contentId, uint32_t offset, uint32_t bytes) = 0;
    // A player's read reached offset of contentId in another block or piece;
    // the host reads record, filled with them (0 bytes).
    virtual void PlayPosition(INoticeRecord &record, const std::string &contentId, uint32_t offset) = 0;
    // A waiting read gave up.
    virtual void ReadGaveUp() = 0;

    // The thread the host hears on, for log lines only.
    virtual uint32_t ReceiverThread() const = 0;

protected:
    ~INoticeSink() = default;
};

}  // namespace quillon

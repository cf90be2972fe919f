#pragma once
// The notice records posted by address with 0x40A and 0x40B. Their memory is the
// 36-byte QuillonReadNotice of include/quillon.h; the text storage is reserved
// once and never moves, so rewriting a record for a later notice is safe while
// receivers read it. Retired records stay readable until the library unloads
// (a late receiver may still hold the address) and are reused by later starts.
#include <string>

#include "quillon.h"
#include "threads/notice_sink.h"

namespace quillon {

class CReadNotice final : public INoticeRecord {
public:
    static constexpr unsigned kTextCapacity = 40;

    // A record with room for kTextCapacity characters; null when out of memory.
    static CReadNotice *Create();
    // Gives the record back; its memory stays valid until unload.
    static void Retire(CReadNotice *notice);

    // Rewrites the record in place; text beyond the capacity is cut.
    void Set(const std::string &contentId, unsigned long offset, unsigned long length)
    {
        Fill(contentId.data(), contentId.size(), static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
    }
    void Fill(const char *text, size_t length, uint32_t offset, uint32_t bytes) override;

    const QuillonReadNotice *Record() const { return &m_record; }
    const void *Address() const override { return &m_record; }
    std::string ContentId() const { return QuillonNoticeContentId(&m_record); }

private:
    CReadNotice() = default;
    friend struct NoticePool;

    QuillonReadNotice m_record = {};
    char m_text[kTextCapacity + 1] = {};
    CReadNotice *m_nextFree = nullptr;
};

}  // namespace quillon

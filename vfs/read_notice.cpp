#include "vfs/read_notice.h"

#include <cstring>
#include <new>

#include "threads/lock.h"

namespace quillon {

// Every record ever created, freed only when the library unloads.
struct NoticePool {
    CLock lock{kRankLeaf, "read notice pool lock"};
    CReadNotice *free = nullptr;
    CReadNotice *all[64] = {};
    unsigned count = 0;

    ~NoticePool()
    {
        for (unsigned i = 0; i < count; ++i)
            delete all[i];
    }
};

static NoticePool &Pool()
{
    static NoticePool pool;
    return pool;
}

CReadNotice *CReadNotice::Create()
{
    NoticePool &pool = Pool();
    CLockGuard guard(pool.lock);
    CReadNotice *n = pool.free;
    if (n != nullptr) {
        pool.free = n->m_nextFree;
        n->m_nextFree = nullptr;
    } else {
        if (pool.count == sizeof pool.all / sizeof pool.all[0])
            return nullptr;  // never reached: two records per start, reused
        n = new (std::nothrow) CReadNotice;
        if (n == nullptr)
            return nullptr;
        pool.all[pool.count++] = n;
    }
    n->m_record.id.text = n->m_text;
    n->m_record.id_capacity = kTextCapacity;
    return n;
}

void CReadNotice::Retire(CReadNotice *notice)
{
    if (notice == nullptr)
        return;
    NoticePool &pool = Pool();
    CLockGuard guard(pool.lock);
    // A record is retired once per Create: retired twice in a row, it would link to itself and be
    // handed out twice.
    notice->m_nextFree = pool.free;
    pool.free = notice;
}

void CReadNotice::Fill(const char *text, size_t length, uint32_t offset, uint32_t bytes)
{
    const size_t n = length < kTextCapacity ? length : kTextCapacity;
    std::memcpy(m_text, text, n);
    m_text[n] = '\0';
    m_record.id_length = static_cast<uint32_t>(n);
    m_record.offset = offset;
    m_record.length = bytes;
}

}  // namespace quillon

#include <mutex>
#include <new>

#include "blockinfo/reentrant_lock.h"

namespace quillon {

static_assert(sizeof(std::recursive_mutex) <= CReentrantLock::kStorageSize, "room for the mutex");
static_assert(alignof(std::recursive_mutex) <= 8, "storage alignment");

namespace {
std::recursive_mutex *Mutex(unsigned char *storage)
{
    return std::launder(reinterpret_cast<std::recursive_mutex *>(storage));
}
}  // namespace

CReentrantLock::CReentrantLock(LockRank rank, const char *name) : m_rank(rank), m_name(name)
{
    new (m_storage) std::recursive_mutex();
}
CReentrantLock::~CReentrantLock()
{
    Mutex(m_storage)->~recursive_mutex();
}
void CReentrantLock::Enter()
{
    LockOrderWillTake(this, m_rank, m_name);
    Mutex(m_storage)->lock();
}
void CReentrantLock::Leave()
{
    Mutex(m_storage)->unlock();
    LockOrderReleased(this);
}

}  // namespace quillon

#include <windows.h>

#include "blockinfo/reentrant_lock.h"

namespace quillon {

static_assert(sizeof(CRITICAL_SECTION) <= CReentrantLock::kStorageSize, "room for the section");

namespace {
CRITICAL_SECTION *Section(unsigned char *storage)
{
    return reinterpret_cast<CRITICAL_SECTION *>(storage);
}
}  // namespace

CReentrantLock::CReentrantLock(LockRank rank, const char *name) : m_rank(rank), m_name(name)
{
    InitializeCriticalSection(Section(m_storage));
}
CReentrantLock::~CReentrantLock()
{
    DeleteCriticalSection(Section(m_storage));
}
void CReentrantLock::Enter()
{
    LockOrderWillTake(this, m_rank, m_name);
    EnterCriticalSection(Section(m_storage));
}
void CReentrantLock::Leave()
{
    LeaveCriticalSection(Section(m_storage));
    LockOrderReleased(this);
}

}  // namespace quillon

// The notice of a block the ring dropped: told to the notice sink.
#include "storage/page_file.h"

namespace quillon {

void CPageFileSave::PostDropped(const SlotOwner &dropped)
{
    if (m_notices != nullptr)
        m_notices->BlockDropped(dropped.first, dropped.second);
}

}  // namespace quillon

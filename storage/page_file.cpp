// The notice of a block the ring dropped: 0x40D to the thread that asked for it.
#include "storage/page_file.h"

#include <cstring>

#include "quillon.h"

namespace quillon {

void CPageFileSave::PostDropped(const SlotOwner &dropped)
{
    if (m_notifyThreadId == 0)
        return;
    auto *entry =
        static_cast<DroppedBlockEntry *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DroppedBlockEntry)));
    if (!entry)
        return;
    std::memcpy(entry->file_hash, dropped.first.data(), sizeof entry->file_hash);
    entry->block = dropped.second;
    // The entry is the relay's once posted; a post that fails leaves it ours.
    if (!PostThreadMessageA(m_notifyThreadId, QUILLON_MSG_BLOCK_DROPPED, WPARAM(entry), 0))
        HeapFree(GetProcessHeap(), 0, entry);
}

}  // namespace quillon

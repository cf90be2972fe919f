// The ring store: each block goes to the slot the write counter points at,
// taking it from the block that held it once the ring has gone round; the
// slot is written first, then the index and the header. Also the removal of a
// stored block that failed its check.
#include "storage/page_file.h"

#include <cstring>
#include <memory>
#include <new>

#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"
#include "storage/store_steps.h"

namespace quillon {

StoreResult CPageFileSave::StoreBlock(const CStoredContent &content, uint32_t b, const BlockStoreRequest *request,
                                      uint32_t requestSize)
{
    SlotHeader slot;
    if (!request || requestSize < sizeof(BlockStoreRequest) ||
        !DecodeSlotHeader(request->slotHeader, kSlotHeaderSize, slot))
        return StoreResult();
    return StoreSlot(content, b, slot, request->slotHeader, request->data, request->dataLength);
}

StoreResult CPageFileSave::StoreBlock(const CStoredContent &content, uint32_t b, const SlotHeader &slot,
                                      const uint8_t *data, uint32_t length)
{
    uint8_t encoded[kSlotHeaderSize];
    EncodeSlotHeader(slot, encoded);
    return StoreSlot(content, b, slot, encoded, data, length);
}

StoreResult CPageFileSave::StoreSlot(const CStoredContent &content, uint32_t b, const SlotHeader &slot,
                                     const uint8_t *encodedSlot, const uint8_t *data, uint32_t length)
{
    const StoreResult failed;
    // The header is read again below and must pass the layout check, so the copy
    // in memory (empty for a file reached through another process's mapping)
    // plays no part here.
    if (!m_mapping.IsOpen())
        return failed;
    // The slot header must describe exactly this block, and the bytes fit one slot.
    const Hash20 H = content.FileHash();
    if (b >= kMaxBlocks || !SlotHeaderHolds(slot, H, b) || length > kBlockDataSize || (length && !data))
        return failed;
    if (!ReadIndexForStore())
        return failed;
    uint32_t storedAt = 0;
    if (FindSameStoredBlock(H, b, data, length, storedAt))
        return StoreResult{StoreResult::Status::kAlreadyStored, storedAt};

    const uint32_t counter = m_header.writeCounter;
    const uint32_t O = ChooseSlot(counter);
    const std::vector<SlotOwner> dropped = DisplaceSlotOwners(O, counter);
    if (!RoomForStore(H, O) || !WriteSlot(O, encodedSlot, data, length)) {
        ReloadFromFile();
        return failed;
    }
    m_slotMap[O] = SlotOwner(H, b);
    AdvanceWriteCounter(counter);
    EnterBlockInIndex(content, b, O);
    // An index that could not be written leaves the block unfindable: the store
    // failed, and the caller keeps the block.
    if (!CommitIndex()) {
        ReloadFromFile();
        return failed;
    }
    ReachStoreStep(StoreStep::kStored);
    for (const SlotOwner &d : dropped)
        PostDropped(d);
    return StoreResult{StoreResult::Status::kWritten, O};
}

bool CPageFileSave::ReadIndexForStore()
{
    // Other processes may have stored since this process last looked.
    if (!ReadHeaderAgain(HeaderReread::kLayoutValid))
        return false;
    LoadIndex();
    if (!m_indexRead)
        return false;
    // Records that failed their check are not counted, so they are not written back.
    m_header.recordCount = uint32_t(m_records.size());
    return true;
}

bool CPageFileSave::FindSameStoredBlock(const Hash20 &H, uint32_t b, const uint8_t *data, uint32_t length,
                                        uint32_t &slotOffset)
{
    FileIndexRecord *r = FindRecordMutable(H);
    if (!r || !r->blockSet.Test(b))
        return false;
    const uint32_t at = r->slotOffsets[b];
    const bool holds = SlotAtHolds(*this, at, H, b);
    if (holds && SlotDataEquals(at, data, length)) {
        m_slotMap[at] = SlotOwner(H, b);
        slotOffset = at;
        return true;
    }
    // A slot whose bytes are no longer the block's (damaged on disk) is
    // never read again.
    if (holds)
        MarkSlotUnreadable(at);
    // The record names a slot that holds something else now: store anew.
    ClearIndexedBlock(*r, b);
    return false;
}

uint32_t CPageFileSave::ChooseSlot(uint32_t counter) const
{
    return SlotOffset(counter % m_header.slotCount);
}

std::vector<CPageFileSave::SlotOwner> CPageFileSave::DisplaceSlotOwners(uint32_t slotOffset, uint32_t counter)
{
    // Once the ring has gone round, the slot's present block is dropped. Every
    // record that claims the slot loses that block; a record the ring leaves
    // empty goes. One that was empty already (its last block failed its check)
    // stays: its content is still the host's.
    std::vector<SlotOwner> dropped;
    if (counter >= m_header.slotCount) {
        std::vector<bool> emptied(m_records.size(), false);
        for (size_t k = 0; k < m_records.size(); ++k) {
            FileIndexRecord &r = m_records[k];
            for (uint32_t i = 0; i < kMaxBlocks; ++i)
                if (r.blockSet.Test(i) && r.slotOffsets[i] == slotOffset) {
                    ClearIndexedBlock(r, i);
                    dropped.emplace_back(r.fileHash, i);
                    emptied[k] = r.blockSet.Empty();
                }
        }
        for (size_t k = m_records.size(); k-- > 0;)
            if (emptied[k])
                m_records.erase(m_records.begin() + k);
        m_header.recordCount = uint32_t(m_records.size());
        m_header.indexStart = m_header.fileSize - m_header.recordCount * kIndexRecordSize;
    }
    m_slotMap.erase(slotOffset);
    return dropped;
}

bool CPageFileSave::RoomForStore(const Hash20 &H, uint32_t slotOffset) const
{
    // A new record needs room in the index: with 441 records the block is refused
    // (it stays with the caller) rather than written where no record finds it.
    const bool needsRecord = FindRecord(H) == nullptr;
    const bool fits = uint64_t(slotOffset) + kSlotSize <= m_header.fileSize;
    return !(needsRecord && m_records.size() >= kMaxIndexRecords) && fits;
}

bool CPageFileSave::WriteSlot(uint32_t slotOffset, const uint8_t *encodedSlot, const uint8_t *data, uint32_t length)
{
    // The slot through the file handle: a full drive fails the write instead of
    // faulting in a view. Data that did not all arrive leaves a slot header that
    // no reader accepts.
    ReachStoreStep(StoreStep::kBeforeSlot);
    if (!WriteBytes(slotOffset, encodedSlot, kSlotHeaderSize))
        return false;
    ReachStoreStep(StoreStep::kSlotHeaderWritten);
    if (length && !WriteBytes(slotOffset + kSlotHeaderSize, data, length)) {
        MarkSlotUnreadable(slotOffset);
        return false;
    }
    FlushFile();
    ReachStoreStep(StoreStep::kSlotWritten);
    return true;
}

void CPageFileSave::AdvanceWriteCounter(uint32_t counter)
{
    if (counter < m_header.slotCount)
        m_header.firstPassSlots.Set(counter);
    m_header.writeCounter = counter + 1;
    m_header.lastStoreTime = Now();
}

void CPageFileSave::EnterBlockInIndex(const CStoredContent &content, uint32_t b, uint32_t slotOffset)
{
    const Hash20 H = content.FileHash();
    if (FileIndexRecord *r = FindRecordMutable(H)) {
        SetIndexedBlock(*r, b, slotOffset);
        return;
    }
    FileIndexRecord fresh;
    fresh.magic = kIndexRecordMagic;
    fresh.fileHash = H;
    const std::string text = content.HeaderText();
    if (text.size() < kPathFieldSize)
        std::memcpy(fresh.headerText.data(), text.data(), text.size());
    fresh.blockCount = content.BlockCount();
    AddIndexRecord(fresh, b, slotOffset);
}

bool CPageFileSave::DropStoredBlock(const Hash20 &fileHash, uint32_t b, uint32_t slotOffset)
{
    if (!m_mapping.IsOpen() || !ReadHeaderAgain(HeaderReread::kLayoutValid))
        return false;
    LoadIndex();
    FileIndexRecord *r = FindRecordMutable(fileHash);
    if (!r || !r->blockSet.Test(b) || r->slotOffsets[b] != slotOffset)
        return false;
    // The bad block is never served again, even by an index that still names it.
    MarkSlotUnreadable(slotOffset);
    ClearIndexedBlock(*r, b);
    // The record stays, even with no block left: the content is still the
    // host's, and the local scan deletes the directories of contents without one.
    RebuildSlotMap();
    if (!CommitIndex()) {
        ReloadFromFile();
        return false;
    }
    return true;
}

bool CPageFileSave::SlotDataEquals(uint32_t slotOffset, const uint8_t *data, uint32_t length)
{
    const uint32_t kChunk = 64 * 1024;
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk]);
    if (!chunk)
        return false;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = length - done < kChunk ? length - done : kChunk;
        if (!ReadBytes(slotOffset + kSlotHeaderSize + done, chunk.get(), n) ||
            std::memcmp(chunk.get(), data + done, n) != 0)
            return false;
        done += n;
    }
    return true;
}

void CPageFileSave::MarkSlotUnreadable(uint32_t slotOffset)
{
    // A slot header with anything but 0 at offset 16 is not read.
    const uint8_t one[4] = {1, 0, 0, 0};
    WriteBytes(slotOffset + 16, one, sizeof one);
}

}  // namespace quillon

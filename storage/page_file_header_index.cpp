// The page file's header and index: made fresh, read from the file (again),
// replaced when damaged, and written back in an order that keeps every record
// findable.
#include "storage/page_file.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "storage/cache_drive.h"
#include "storage/index_commit.h"
#include "storage/page_file_check.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"
#include "storage/store_steps.h"

namespace quillon {

// ---- header ----------------------------------------------------------------

uint32_t CPageFileSave::Now()
{
    return uint32_t(std::time(nullptr));
}

void CPageFileSave::InitHeader(uint64_t freeBytes)
{
    InitHeaderForFileSize(PageFileSizeForFreeBytes(freeBytes));
}

void CPageFileSave::InitHeaderForFileSize(uint32_t fileSize)
{
    m_header = PageFileHeader();
    m_header.magic = kPageFileMagic;
    m_header.headerLength = kPageFileHeaderSize;
    m_header.slotSize = kSlotSize;
    m_header.version = kPageFileVersion;
    m_header.fileSize = fileSize;
    m_header.slotCount = SlotCountForFileSize(fileSize);
}

void CPageFileSave::StartEmptyFile(uint32_t fileSize)
{
    InitHeaderForFileSize(fileSize);
    m_header.SetPathText(m_path);
    m_header.createTime = m_header.lastStoreTime = Now();
    m_records.clear();
    m_slotMap.clear();
    m_diskOffsets.clear();
    m_diskIndexStart = fileSize;
}

bool CPageFileSave::CheckHeader() const
{
    uint8_t raw[kPageFileHeaderSize];
    EncodePageFileHeader(m_header, raw);
    return PageFileHeaderValid(raw);
}

bool CPageFileSave::ReadHeaderFromFile(PageFileHeader &h, uint8_t raw[kPageFileHeaderSize])
{
    return ReadThroughView(0, raw, kPageFileHeaderSize) && DecodePageFileHeader(raw, kPageFileHeaderSize, h);
}

bool CPageFileSave::ReadHeaderAgain(HeaderReread which)
{
    PageFileHeader h;
    uint8_t raw[kPageFileHeaderSize];
    if (!ReadHeaderFromFile(h, raw))
        return false;
    if (which == HeaderReread::kLayoutValid && !HeaderLayoutValid(h))
        return false;
    if (which == HeaderReread::kChanged && std::memcmp(raw, m_rawHeader, kPageFileHeaderSize) == 0)
        return false;
    m_header = h;
    std::memcpy(m_rawHeader, raw, kPageFileHeaderSize);
    return true;
}

bool CPageFileSave::WriteHeader()
{
    uint8_t raw[kPageFileHeaderSize];
    EncodePageFileHeader(m_header, raw);
    m_header.crc = PageFileHeaderCrc(raw);
    EncodePageFileHeader(m_header, raw);
    if (!WriteBytes(0, raw, kPageFileHeaderSize))
        return false;
    std::memcpy(m_rawHeader, raw, kPageFileHeaderSize);
    return true;
}

// ---- loading ---------------------------------------------------------------

void CPageFileSave::Load()
{
    if (!ReadHeaderAgain(HeaderReread::kAny))
        m_header = PageFileHeader();
    // A process that reaches the file through the mapping alone cannot know its size.
    uint64_t actualSize = kUnknownFileSize;
    LARGE_INTEGER size;
    if (m_file != INVALID_HANDLE_VALUE && GetFileSizeEx(m_file, &size))
        actualSize = uint64_t(size.QuadPart);
    if (PageFileHeaderUsable(m_header, actualSize)) {
        LoadIndex();
        return;
    }
    m_records.clear();
    m_slotMap.clear();
    m_mapping.Close();
    // Alone with the file: delete it and make a new one at the same path.
    if (!PageMapExists()) {
        CloseFile();
        if (DeleteFileA(m_path.c_str()) || !FileExists(m_path)) {
            Open(true);
            return;
        }
    }
    // Another process maps it (or it cannot be deleted): keep the file and give
    // it a fresh, empty header in place, so every process stays on this file.
    if (m_file != INVALID_HANDLE_VALUE)
        m_mapping.Create(kPageMapName, m_file, PAGE_READWRITE, 0, 0);
    else
        Open(false);
    ResetInPlace();
}

bool CPageFileSave::ResetInPlace()
{
    if (m_file == INVALID_HANDLE_VALUE || !m_mapping.IsOpen())
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_file, &size) || size.QuadPart > 0xFFFFFFFFll)
        return false;
    const uint32_t fileSize = uint32_t(size.QuadPart);
    if (SlotCountForFileSize(fileSize) == 0)
        return false;
    StartEmptyFile(fileSize);
    const bool written = WriteHeader();
    FlushFile();
    return written;
}

bool CPageFileSave::LoadIndex()
{
    m_diskOffsets.clear();
    const IndexArea area = IndexAreaOf(m_header);
    m_diskIndexStart = area.start;
    // Through the own file handle when there is one, like every other read.
    std::vector<uint32_t> offsets;
    m_indexRead = ReadIndexRecords(m_header, *this, m_records, offsets);
    for (size_t k = 0; k < m_records.size(); ++k)
        m_diskOffsets[m_records[k].fileHash] = offsets[k];
    RebuildSlotMap();
    return area.length != 0;
}

void CPageFileSave::RebuildSlotMap()
{
    m_slotMap.clear();
    for (const FileIndexRecord &r : m_records)
        for (uint32_t i = 0; i < kMaxBlocks; ++i)
            if (r.blockSet.Test(i))
                m_slotMap.emplace(r.slotOffsets[i], SlotOwner(r.fileHash, i));
}

bool CPageFileSave::RefreshIfChanged()
{
    if (!ReadHeaderAgain(HeaderReread::kChanged))
        return false;
    LoadIndex();
    return true;
}

// After a failed write: what the file holds replaces what memory holds. The
// index is read even when the header cannot be, since the failed store changed
// the records in memory.
void CPageFileSave::ReloadFromFile()
{
    ReadHeaderAgain(HeaderReread::kAny);
    LoadIndex();
}

// ---- index -----------------------------------------------------------------

const FileIndexRecord *CPageFileSave::FindRecord(const Hash20 &fileHash) const
{
    for (const FileIndexRecord &r : m_records)
        if (r.fileHash == fileHash)
            return &r;
    return nullptr;
}

FileIndexRecord *CPageFileSave::FindRecordMutable(const Hash20 &fileHash)
{
    return const_cast<FileIndexRecord *>(FindRecord(fileHash));
}

bool CPageFileSave::AddIndexRecord(FileIndexRecord &record, uint32_t b, uint32_t slotOffset)
{
    if (record.magic != kIndexRecordMagic || b >= kMaxBlocks)
        return false;
    SetIndexedBlock(record, b, slotOffset);
    if ((m_header.recordCount + 1) * kIndexRecordSize > kIndexAreaSize || m_records.size() >= kMaxIndexRecords)
        return false;
    m_header.recordPositions.Set(m_header.recordCount);
    m_records.push_back(record);
    m_header.recordCount = uint32_t(m_records.size());
    m_header.indexStart = m_header.fileSize - m_header.recordCount * kIndexRecordSize;
    return true;
}

bool CPageFileSave::GetFileBlockSet(const Hash20 &fileHash, BitSet2048 &set) const
{
    const FileIndexRecord *r = FindRecord(fileHash);
    if (!r)
        return false;
    set = r->blockSet;
    return true;
}

// Writes the records list and the header in the order PlanIndexCommit gives, so
// that a process ended after any write leaves every record readable.
bool CPageFileSave::CommitIndex()
{
    const uint32_t count = uint32_t(m_records.size());
    m_header.recordCount = count;
    m_header.indexStart = m_header.fileSize - count * kIndexRecordSize;
    std::vector<uint32_t> oldOffsets;
    for (const FileIndexRecord &r : m_records) {
        auto it = m_diskOffsets.find(r.fileHash);
        oldOffsets.push_back(it == m_diskOffsets.end() ? 0 : it->second);
    }
    std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[kIndexRecordSize]);
    if (!record)
        return false;
    uint32_t written = 0;
    for (const IndexCommitStep &step : PlanIndexCommit(oldOffsets, m_diskIndexStart, m_header.indexStart)) {
        if (step.record == kCommitHeader) {
            if (!WriteHeader())
                return false;
            ReachStoreStep(StoreStep::kHeaderWritten);
            continue;
        }
        EncodeIndexRecord(m_records[step.record], record.get());
        if (!WriteBytes(step.offset, record.get(), kIndexRecordSize))
            return false;
        ReachStoreStep(StoreStep::kIndexRecordWritten, ++written);
    }
    FlushFile();
    m_diskOffsets.clear();
    for (uint32_t q = 0; q < count; ++q)
        m_diskOffsets[m_records[q].fileHash] = m_header.indexStart + q * kIndexRecordSize;
    m_diskIndexStart = m_header.indexStart;
    return true;
}

}  // namespace quillon

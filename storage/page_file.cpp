#include "storage/page_file.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "storage/cache_drive.h"
#include "storage/guarded_copy.h"
#include "storage/index_commit.h"
#include "storage/page_file_check.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"
#include "storage/store_steps.h"

namespace quillon {

namespace {

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

DWORD HandleValue(HANDLE h)
{
    return DWORD(reinterpret_cast<uintptr_t>(h));
}

// A byte of a slot header's zero padding (72..1611), which readers do not check.
constexpr uint32_t kSlotProbeByte = 1000;

uint32_t Now()
{
    return uint32_t(std::time(nullptr));
}

// Reads and writes at an offset seek the handle and then read or write at its
// position. Under Wine a ReadFile or WriteFile given its offset in an OVERLAPPED
// makes a round trip to the server on every call (about 80 µs on these
// machines), while the seek and a call without an offset make none; on Windows
// both forms cost the same. The position belongs to the handle, so position is
// held from the seek to the end of the call.
bool ReadAt(HANDLE file, CLock &position, uint32_t offset, void *destination, uint32_t length)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD got = 0;
    CLockGuard guard(position);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, destination, length, &got, nullptr) &&
           got == length;
}

bool WriteAt(HANDLE file, CLock &position, uint32_t offset, const void *source, uint32_t length)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD put = 0;
    CLockGuard guard(position);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && WriteFile(file, source, length, &put, nullptr) &&
           put == length;
}

}  // namespace

CPageFileSave::CPageFileSave(const std::string &path) : m_path(path)
{
    m_header.version = kPageFileVersion;
    m_header.indexStart = 0xFFFFFFFF;
}

CPageFileSave::~CPageFileSave()
{
    m_mapping.Close();
    CloseFile();
}

void CPageFileSave::CloseFile()
{
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}

// ---- opening ---------------------------------------------------------------

DWORD CPageFileSave::Open(bool create)
{
    if (m_mapping.IsOpen())
        return HandleValue(m_mapping.Handle());
    switch (AdoptExistingMapping()) {
    case ExistingMapping::kAdopted:
        return HandleValue(m_file != INVALID_HANDLE_VALUE ? m_file : m_mapping.Handle());
    case ExistingMapping::kUnusable:
        return kStoreFailed;
    case ExistingMapping::kNone:
        break;
    }

    HANDLE h = CreateFileA(m_path.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        // Without the mapping the file would look damaged to Load and be made
        // anew: a name taken meanwhile by another kind of object fails the open.
        if (!m_mapping.Create(kPageMapName, h, PAGE_READWRITE, 0, 0) && !MappingNameUsable(GetLastError())) {
            CloseHandle(h);
            return kStoreFailed;
        }
        m_file = h;
        return HandleValue(h);
    }
    if (!create)
        return kStoreFailed;

    h = CreateFileA(m_path.c_str(), kAccess, kShare, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        OutputDebugStringA("\n !!!!Could not open file.");
        return kStoreFailed;
    }
    if (m_freeBytes == 0) {
        std::string unused;
        ChoosePageFilePath(unused, m_freeBytes);
    }
    InitHeader(m_freeBytes);
    m_file = h;
    m_header.SetPathText(m_path);
    m_header.createTime = m_header.lastStoreTime = Now();
    m_records.clear();
    m_slotMap.clear();
    m_diskOffsets.clear();
    m_diskIndexStart = m_header.fileSize;
    // The mapping extends the empty file to its full size at once. A size of 0
    // (no room on the drive) gives no mapping, and every store then fails.
    if (m_header.fileSize != 0 && m_mapping.Create(kPageMapName, h, PAGE_READWRITE, 0, m_header.fileSize)) {
        uint8_t raw[kPageFileHeaderSize];
        EncodePageFileHeader(m_header, raw);
        if (WriteBytes(0, raw, kPageFileHeaderSize)) {
            std::memcpy(m_rawHeader, raw, kPageFileHeaderSize);
            FlushFile();
        }
    } else if (m_header.fileSize != 0 && !MappingNameUsable(GetLastError())) {
        // The empty file just made is of no use to anyone.
        CloseFile();
        DeleteFileA(m_path.c_str());
        return kStoreFailed;
    }
    RecordPageFileLocation(m_path);
    return HandleValue(h);
}

// False, logged, when the mapping could not be made because its name is held
// by an object of another kind; true for any other error.
bool CPageFileSave::MappingNameUsable(DWORD error)
{
    if (error != ERROR_INVALID_HANDLE)
        return true;
    if (m_log)
        m_log->Write("page file mapping %s cannot be made (error %lu, the name is held by an object of another "
                     "kind): the page file %s is not used",
                     kPageMapName, static_cast<unsigned long>(error), m_path.c_str());
    return false;
}

// While another process holds the named mapping, that mapping decides which
// file is the page file: find that file by our path or by the path recorded in
// its header, or else work through the mapping alone. Never a second file. A
// mapping under the name whose first bytes are no page file header (another
// program's, or too small) is not used: a file adopted through it would look
// damaged and be reset.
CPageFileSave::ExistingMapping CPageFileSave::AdoptExistingMapping()
{
    if (!m_mapping.Create(kPageMapName, INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0))
        return MappingNameUsable(GetLastError()) ? ExistingMapping::kNone : ExistingMapping::kUnusable;
    PageFileHeader h;
    uint8_t raw[kPageFileHeaderSize];
    const bool header = ReadHeaderFromFile(h, raw) && HeaderLayoutValid(h);
    // The system refuses a view beyond the mapping's end.
    const bool wholeFile = header && m_mapping.MapView(FILE_MAP_READ, 0, h.fileSize - 1, 1) && m_mapping.Unmap();
    if (!wholeFile) {
        m_mapping.Close();
        if (m_log)
            m_log->Write("page file mapping %s %s: the page file %s is not used", kPageMapName,
                         header ? "is smaller than the page file its header describes"
                                : "holds no page file header (another program's mapping, or too small)",
                         m_path.c_str());
        return ExistingMapping::kUnusable;
    }
    const std::string recorded = h.PathText();
    for (const std::string &candidate : {m_path, recorded}) {
        if (candidate.empty())
            continue;
        HANDLE f =
            CreateFileA(candidate.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            continue;
        if (IsMappedFile(f)) {
            m_file = f;
            m_path = candidate;
            return ExistingMapping::kAdopted;
        }
        CloseHandle(f);
    }
    if (!recorded.empty())
        m_path = recorded;
    return ExistingMapping::kAdopted;
}

// A file is the mapped one when a byte written to the file is seen through the
// mapping. The probe uses a padding byte of slot 0's header, which no reader
// looks at, and puts the original back. Slot 0 holds the first block ever
// stored, so the byte has its room on disk even on a full drive (a sparse page
// file gets room only where it was written); the probe writes through the file,
// which fails cleanly where it has none, and reads the mapping only after that
// write succeeded, since a view of a page the drive cannot provide faults.
bool CPageFileSave::IsMappedFile(HANDLE file)
{
    PageFileHeader h;
    uint8_t raw[kPageFileHeaderSize];
    if (!ReadHeaderFromFile(h, raw) || !HeaderLayoutValid(h))
        return false;
    const uint32_t probeAt = SlotOffset(0) + kSlotProbeByte;
    uint8_t original = 0;
    if (!ReadAt(file, m_positionLock, probeAt, &original, 1))
        return false;
    bool same = true;
    for (uint8_t probe : {uint8_t(original ^ 0x5A), uint8_t(original ^ 0xA5)}) {
        if (!WriteAt(file, m_positionLock, probeAt, &probe, 1) || !m_mapping.MapView(FILE_MAP_READ, 0, probeAt, 1)) {
            same = false;
            break;
        }
        uint8_t seen = 0;
        const bool read = GuardedCopy(&seen, m_mapping.Data(), 1, m_mapping.Data(), 1);
        m_mapping.Unmap();
        if (!read || seen != probe) {
            same = false;
            break;
        }
    }
    WriteAt(file, m_positionLock, probeAt, &original, 1);
    return same;
}

// ---- header ----------------------------------------------------------------

void CPageFileSave::InitHeader(uint64_t freeBytes)
{
    m_header = PageFileHeader();
    m_header.magic = kPageFileMagic;
    m_header.headerLength = kPageFileHeaderSize;
    m_header.slotSize = kSlotSize;
    m_header.version = kPageFileVersion;
    m_header.fileSize = PageFileSizeForFreeBytes(freeBytes);
    m_header.slotCount = SlotCountForFileSize(m_header.fileSize);
}

bool CPageFileSave::CheckHeader() const
{
    uint8_t raw[kPageFileHeaderSize];
    EncodePageFileHeader(m_header, raw);
    return PageFileHeaderValid(raw);
}

bool CPageFileSave::ReadHeaderFromFile(PageFileHeader &h, uint8_t raw[kPageFileHeaderSize])
{
    if (!m_mapping.MapView(FILE_MAP_READ, 0, 0, kPageFileHeaderSize))
        return false;
    const bool read = GuardedCopy(raw, m_mapping.Data(), kPageFileHeaderSize, m_mapping.Data(), kPageFileHeaderSize);
    m_mapping.Unmap();
    return read && DecodePageFileHeader(raw, kPageFileHeaderSize, h);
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

bool CPageFileSave::WriteBytes(uint32_t offset, const uint8_t *source, uint32_t length)
{
    if (!source || length == 0 || uint64_t(offset) + length > m_header.fileSize)
        return false;
    if (m_file != INVALID_HANDLE_VALUE)
        return WriteAt(m_file, m_positionLock, offset, source, length);
    // A process without the file: through a view, whose pages may fault.
    if (!m_mapping.MapView(FILE_MAP_WRITE, 0, offset, length))
        return false;
    const bool written = GuardedCopy(m_mapping.Data(), source, length, m_mapping.Data(), length);
    m_mapping.Flush(0, 0);
    m_mapping.Unmap();
    return written;
}

void CPageFileSave::FlushFile()
{
    if (m_file != INVALID_HANDLE_VALUE)
        FlushFileBuffers(m_file);
}

// ---- loading ---------------------------------------------------------------

void CPageFileSave::Load()
{
    PageFileHeader h;
    uint8_t raw[kPageFileHeaderSize];
    if (ReadHeaderFromFile(h, raw)) {
        m_header = h;
        std::memcpy(m_rawHeader, raw, kPageFileHeaderSize);
    } else {
        m_header = PageFileHeader();
    }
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
    InitHeader(0);
    m_header.fileSize = fileSize;
    m_header.slotCount = SlotCountForFileSize(fileSize);
    m_header.SetPathText(m_path);
    m_header.createTime = m_header.lastStoreTime = Now();
    m_records.clear();
    m_slotMap.clear();
    m_diskOffsets.clear();
    m_diskIndexStart = fileSize;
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
    PageFileHeader h;
    uint8_t raw[kPageFileHeaderSize];
    if (!ReadHeaderFromFile(h, raw) || std::memcmp(raw, m_rawHeader, kPageFileHeaderSize) == 0)
        return false;
    m_header = h;
    std::memcpy(m_rawHeader, raw, kPageFileHeaderSize);
    LoadIndex();
    return true;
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
    record.slotOffsets[b] = slotOffset;
    record.blockSet.Set(b);
    record.storedBlocks = record.blockSet.Count();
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

void CPageFileSave::ReloadFromFile()
{
    ReadHeaderFromFile(m_header, m_rawHeader);
    LoadIndex();
}

// ---- storing ---------------------------------------------------------------

DWORD CPageFileSave::StoreBlock(const CStoredContent &content, uint32_t b, const BlockStoreRequest *request,
                                uint32_t requestSize)
{
    SlotHeader slot;
    if (!request || requestSize < sizeof(BlockStoreRequest) ||
        !DecodeSlotHeader(request->slotHeader, kSlotHeaderSize, slot))
        return kStoreFailed;
    return StoreSlot(content, b, slot, request->slotHeader, request->data, request->dataLength);
}

DWORD CPageFileSave::StoreBlock(const CStoredContent &content, uint32_t b, const SlotHeader &slot, const uint8_t *data,
                                uint32_t length)
{
    uint8_t encoded[kSlotHeaderSize];
    EncodeSlotHeader(slot, encoded);
    return StoreSlot(content, b, slot, encoded, data, length);
}

DWORD CPageFileSave::StoreSlot(const CStoredContent &content, uint32_t b, const SlotHeader &slot,
                               const uint8_t *encodedSlot, const uint8_t *data, uint32_t length)
{
    // The header is read again below and must pass the layout check, so the copy
    // in memory (empty for a file reached through another process's mapping)
    // plays no part here.
    if (!m_mapping.IsOpen())
        return kStoreFailed;
    // The slot header must describe exactly this block, and the bytes fit one slot.
    const Hash20 H = content.FileHash();
    if (b >= kMaxBlocks || !SlotHeaderHolds(slot, H, b) || length > kBlockDataSize || (length && !data))
        return kStoreFailed;
    if (!ReadIndexForStore())
        return kStoreFailed;
    uint32_t storedAt = 0;
    if (FindSameStoredBlock(H, b, data, length, storedAt))
        return storedAt;

    const uint32_t counter = m_header.writeCounter;
    const uint32_t O = ChooseSlot(counter);
    const std::vector<SlotOwner> dropped = DisplaceSlotOwners(O, counter);
    if (!RoomForStore(H, O) || !WriteSlot(O, encodedSlot, data, length)) {
        ReloadFromFile();
        return kStoreFailed;
    }
    m_slotMap[O] = SlotOwner(H, b);
    AdvanceWriteCounter(counter);
    EnterBlockInIndex(content, b, O);
    // An index that could not be written leaves the block unfindable: the store
    // failed, and the caller keeps the block.
    if (!CommitIndex()) {
        ReloadFromFile();
        return kStoreFailed;
    }
    ReachStoreStep(StoreStep::kStored);
    for (const SlotOwner &d : dropped)
        PostDropped(d);
    return kSlotHeaderSize;
}

bool CPageFileSave::ReadIndexForStore()
{
    // Other processes may have stored since this process last looked.
    PageFileHeader h;
    uint8_t raw[kPageFileHeaderSize];
    if (!ReadHeaderFromFile(h, raw) || !HeaderLayoutValid(h))
        return false;
    m_header = h;
    std::memcpy(m_rawHeader, raw, kPageFileHeaderSize);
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
    r->blockSet.Clear(b);
    r->slotOffsets[b] = 0;
    r->storedBlocks = r->blockSet.Count();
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
                    r.blockSet.Clear(i);
                    r.slotOffsets[i] = 0;
                    r.storedBlocks = r.blockSet.Count();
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
        r->blockSet.Set(b);
        r->slotOffsets[b] = slotOffset;
        r->storedBlocks = r->blockSet.Count();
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

void CPageFileSave::PostDropped(const SlotOwner &dropped)
{
    if (m_notices != nullptr)
        m_notices->BlockDropped(dropped.first, dropped.second);
}

bool CPageFileSave::DropStoredBlock(const Hash20 &fileHash, uint32_t b, uint32_t slotOffset)
{
    PageFileHeader h;
    uint8_t raw[kPageFileHeaderSize];
    if (!m_mapping.IsOpen() || !ReadHeaderFromFile(h, raw) || !HeaderLayoutValid(h))
        return false;
    m_header = h;
    std::memcpy(m_rawHeader, raw, kPageFileHeaderSize);
    LoadIndex();
    FileIndexRecord *r = FindRecordMutable(fileHash);
    if (!r || !r->blockSet.Test(b) || r->slotOffsets[b] != slotOffset)
        return false;
    // The bad block is never served again, even by an index that still names it.
    MarkSlotUnreadable(slotOffset);
    r->blockSet.Clear(b);
    r->slotOffsets[b] = 0;
    r->storedBlocks = r->blockSet.Count();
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

bool CPageFileSave::ReadBytes(uint32_t offset, uint8_t *destination, uint32_t length)
{
    if (!destination || length == 0 || uint64_t(offset) + length > m_header.fileSize)
        return false;
    if (m_file != INVALID_HANDLE_VALUE)
        return ReadAt(m_file, m_positionLock, offset, destination, length);
    if (!m_mapping.MapView(FILE_MAP_READ, 0, offset, length))
        return false;
    const bool read = GuardedCopy(destination, m_mapping.Data(), length, m_mapping.Data(), length);
    m_mapping.Unmap();
    return read;
}

}  // namespace quillon

// Opening the page file: adopting the machine's named mapping when some
// process holds it, else opening the file at the path or creating it; and
// closing.
#include "storage/page_file.h"

#include <cstring>
#include <string>

#include "storage/cache_drive.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_io.h"

namespace quillon {

namespace {

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A byte of a slot header's zero padding (72..1611), which readers do not check.
constexpr uint32_t kSlotProbeByte = 1000;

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

PageFileOpenResult CPageFileSave::Open(bool create)
{
    const PageFileOpenResult failed;
    if (m_mapping.IsOpen())
        return PageFileOpenResult{m_mapping.Handle()};
    switch (AdoptExistingMapping()) {
    case ExistingMapping::kAdopted:
        return PageFileOpenResult{m_file != INVALID_HANDLE_VALUE ? m_file : m_mapping.Handle()};
    case ExistingMapping::kUnusable:
        return failed;
    case ExistingMapping::kNone:
        break;
    }

    HANDLE h = CreateFileA(m_path.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        // Without the mapping the file would look damaged to Load and be made
        // anew: a name taken meanwhile by another kind of object fails the open.
        if (!m_mapping.Create(kPageMapName, h, PAGE_READWRITE, 0, 0) && !MappingNameUsable(GetLastError())) {
            CloseHandle(h);
            return failed;
        }
        m_file = h;
        return PageFileOpenResult{h};
    }
    if (!create)
        return failed;

    h = CreateFileA(m_path.c_str(), kAccess, kShare, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        OutputDebugStringA("\n !!!!Could not open file.");
        return failed;
    }
    if (m_freeBytes == 0) {
        std::string unused;
        ChoosePageFilePath(unused, m_freeBytes);
    }
    m_file = h;
    StartEmptyFile(PageFileSizeForFreeBytes(m_freeBytes));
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
        return failed;
    }
    RecordPageFileLocation(m_path);
    return PageFileOpenResult{h};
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
        uint8_t seen = 0;
        if (!WriteAt(file, m_positionLock, probeAt, &probe, 1) || !ReadThroughView(probeAt, &seen, 1) ||
            seen != probe) {
            same = false;
            break;
        }
    }
    WriteAt(file, m_positionLock, probeAt, &original, 1);
    return same;
}

}  // namespace quillon

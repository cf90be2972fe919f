// The page file's raw I/O: bytes at an offset, through the process's own file
// handle when it has one (a full drive then fails a write instead of faulting
// in a mapped view), else through a view of the mapping.
#include "storage/page_file_io.h"

#include "storage/guarded_copy.h"
#include "storage/page_file.h"

namespace quillon {

namespace {

// Puts the handle's position at offset; the caller holds the position lock.
bool SeekTo(HANDLE file, uint32_t offset)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != FALSE;
}

}  // namespace

bool ReadAt(HANDLE file, CLock &position, uint32_t offset, void *destination, uint32_t length)
{
    DWORD got = 0;
    CLockGuard guard(position);
    return SeekTo(file, offset) && ReadFile(file, destination, length, &got, nullptr) && got == length;
}

bool WriteAt(HANDLE file, CLock &position, uint32_t offset, const void *source, uint32_t length)
{
    DWORD put = 0;
    CLockGuard guard(position);
    return SeekTo(file, offset) && WriteFile(file, source, length, &put, nullptr) && put == length;
}

bool CPageFileSave::ReadBytes(uint32_t offset, uint8_t *destination, uint32_t length)
{
    if (!destination || length == 0 || uint64_t(offset) + length > m_header.fileSize)
        return false;
    if (m_file != INVALID_HANDLE_VALUE)
        return ReadAt(m_file, m_positionLock, offset, destination, length);
    return ReadThroughView(offset, destination, length);
}

bool CPageFileSave::ReadThroughView(uint32_t offset, void *destination, uint32_t length)
{
    if (!m_mapping.MapView(FILE_MAP_READ, 0, offset, length))
        return false;
    const bool read = GuardedCopy(destination, m_mapping.Data(), length, m_mapping.Data(), length);
    m_mapping.Unmap();
    return read;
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

}  // namespace quillon

/*
 * Opens a file by path, measures it at that moment and then reads byte ranges at explicit offsets.
 * Open has to succeed before ReadAt can, because each range is checked against the size Open
 * stored.
 */
#include "tools/pgf/pgf_file.h"

namespace quillon {
namespace pgf {

CReadOnlyFile::~CReadOnlyFile()
{
    if (m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle);
}

bool CReadOnlyFile::Open(const std::string &path, std::string &error)
{
    m_handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_handle, &size)) {
        error = "cannot measure " + path;
        return false;
    }
    m_size = uint64_t(size.QuadPart);
    return true;
}

bool CReadOnlyFile::ReadAt(uint64_t offset, void *buffer, uint32_t length) const
{
    // Subtracting after the offset test avoids an overflow of offset + length. With 100 bytes,
    // offset 90 and length 20 fail, as 20 > 10.
    if (m_handle == INVALID_HANDLE_VALUE || offset > m_size || length > m_size - offset)
        return false;
    OVERLAPPED at = {};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    return ReadFile(m_handle, buffer, length, &got, &at) && got == length;
}

}  // namespace pgf
}  // namespace quillon

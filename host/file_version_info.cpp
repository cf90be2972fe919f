/*
 * Reads a file's version resource once, while the object is built, and keeps the results as plain
 * members. The constructor copies the path and calls Read, which loads the raw block, takes the
 * fixed numbers from its root and then looks up three strings. Query does each lookup and hands
 * out pointers into the block, so they last only until FreeBlock. A failed step ends the read and
 * leaves the later members at zero or empty.
 */
#include "host/file_version_info.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace quillon {

namespace {

// A version resource is at most 64 KiB; the A functions may ask for a few times
// that. Anything larger is not a version resource.
const DWORD kMaxBlockSize = 1024 * 1024;

void CopyText(char *out, const char *text, size_t length)
{
    // Stops at the first zero, at length or at 519 characters, so out, which must hold kTextSize
    // bytes, has room for the terminator.
    size_t n = strnlen(text, length < CFileVersionInfo::kTextSize - 1 ? length : CFileVersionInfo::kTextSize - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

VersionParts Split(DWORD ms, DWORD ls)
{
    // High word first: ms 0x00020001 and ls 0x00030004 give {2, 1, 3, 4}.
    return {HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls)};
}

}  // namespace

CFileVersionInfo::CFileVersionInfo(const char *path)
{
    if (path == nullptr)
        return;
    CopyText(m_path, path, kTextSize - 1);
    Read();
}

void CFileVersionInfo::Read()
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(m_path, &handle);
    if (size == 0 || size > kMaxBlockSize)
        return;
    m_block.reset(new (std::nothrow) BYTE[size + 1]());
    if (m_block == nullptr)
        return;
    m_blockSize = size;
    if (!GetFileVersionInfoA(m_path, handle, size, m_block.get())) {
        FreeBlock();
        return;
    }

    const BYTE *value = nullptr;
    UINT length = 0;
    if (!Query("\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return;
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    m_fileVersion = Split(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
    m_productVersion = Split(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
    m_fileFlags = fixed.dwFileFlags;
    m_fileOS = fixed.dwFileOS;
    m_fileType = fixed.dwFileType;
    m_fileSubtype = fixed.dwFileSubtype;

    // The strings of the first language and code page pair; a resource without
    // a translation table has no strings we can name.
    if (!Query("\\VarFileInfo\\Translation", &value, &length) || length < 4)
        return;
    WORD pair[2];
    std::memcpy(pair, value, sizeof pair);
    ReadString(pair[0], pair[1], "CompanyName", m_companyName);
    ReadString(pair[0], pair[1], "ProductName", m_productName);
    ReadString(pair[0], pair[1], "FileDescription", m_fileDescription);
}

bool CFileVersionInfo::Query(const char *query, const BYTE **value, UINT *length) const
{
    void *found = nullptr;
    UINT n = 0;
    if (m_block == nullptr || !VerQueryValueA(m_block.get(), query, &found, &n) || found == nullptr)
        return false;
    const BYTE *begin = m_block.get();
    const BYTE *p = static_cast<const BYTE *>(found);
    if (p < begin || p >= begin + m_blockSize)
        return false;
    // A value at offset 90 of a 100-byte block has room for 10 bytes, so a reported length of 40
    // becomes 10.
    size_t room = static_cast<size_t>(begin + m_blockSize - p);
    *value = p;
    *length = n <= room ? n : static_cast<UINT>(room);
    return true;
}

void CFileVersionInfo::ReadString(WORD language, WORD codePage, const char *name, char *out) const
{
    char query[64];
    // Language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\CompanyName.
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", language, codePage, name);
    const BYTE *value = nullptr;
    UINT length = 0;
    if (Query(query, &value, &length))
        CopyText(out, reinterpret_cast<const char *>(value), length);
}

}  // namespace quillon

// Size and information of virtual files, and the read paths that are refused
// for them. A program learns a file's size from several calls (GetFileSizeEx,
// GetFileInformationByHandle(Ex), and the C runtimes' fstat through
// NtQueryInformationFile); each must give the media size, never the
// placeholder's, or a player looks for an index at the end of the wrong file.
#include <windows.h>
#include <winternl.h>

#include <cstring>

#include "vfs/file_access_mgr.h"

namespace quillon {

namespace {

// Information classes of NtQueryInformationFile.
const ULONG kFileBasicInformation = 4;
const ULONG kFileStandardInformation = 5;
const ULONG kFilePositionInformation = 14;
const ULONG kFileAllInformation = 18;
const ULONG kFileNetworkOpenInformation = 34;

const LONG kStatusSuccess = 0;
const LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005);
const LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// Fixed layouts of the answered classes (32-bit).
const ULONG kBasicBytes = 40;     // four times, attributes, padding
const ULONG kStandardBytes = 24;  // allocation size, end of file, links, two flags
const ULONG kPositionBytes = 8;
const ULONG kNetworkOpenBytes = 56;  // four times, allocation size, end of file, attributes
const ULONG kAllStandardAt = 40;
const ULONG kAllPositionAt = 80;
const ULONG kAllNameLengthAt = 96;
const ULONG kAllFixedBytes = 100;  // up to the name's first character

void PutQword(void *out, ULONG at, unsigned long long value)
{
    std::memcpy(static_cast<char *>(out) + at, &value, sizeof value);
}

void PutDword(void *out, ULONG at, DWORD value)
{
    std::memcpy(static_cast<char *>(out) + at, &value, sizeof value);
}

// A standard-information record at `at`: the two sizes the media size, and,
// when made up for a generated handle, one link and neither flag.
void PutStandard(void *out, ULONG at, DWORD mediaSize, bool whole)
{
    PutQword(out, at, mediaSize);
    PutQword(out, at + 8, mediaSize);
    if (whole) {
        PutDword(out, at + 16, 1);
        PutDword(out, at + 20, 0);
    }
}

DWORD Position(CFileInfo &info)
{
    CLockGuard guard(info.m_positionLock);
    return info.m_position;
}

bool Generated(const CFileInfo &info)
{
    return info.m_kind == kKindBlockGenerated;
}

}  // namespace

Served<BOOL> CFileAccessMgr::GetFileSizeEx(HANDLE h, PLARGE_INTEGER size)
{
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return PassThrough();
    if (size == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return Serve(FALSE);
    }
    size->QuadPart = info->m_fileSize;
    return Serve(TRUE);
}

Served<BOOL> CFileAccessMgr::GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION out)
{
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return PassThrough();
    if (out == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return Serve(FALSE);
    }
    if (Generated(*info)) {
        // No file behind the handle: one link, a plain file, its index made
        // from the handle value so that it stays the same for the handle.
        std::memset(out, 0, sizeof *out);
        out->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        out->nNumberOfLinks = 1;
        const unsigned long long value = reinterpret_cast<ULONG_PTR>(h);
        out->nFileIndexLow = static_cast<DWORD>(value);
        out->nFileIndexHigh = static_cast<DWORD>(value >> 32);  // a 64-bit handle's upper half
    } else {
        PFN_GetFileInformationByHandle real =
            reinterpret_cast<PFN_GetFileInformationByHandle>(m_reals.Get(kRealGetFileInformationByHandle));
        if (real == nullptr || !real(h, out))
            return Serve(FALSE);
    }
    out->nFileSizeHigh = 0;
    out->nFileSizeLow = info->m_fileSize;
    return Serve(TRUE);
}

Served<BOOL> CFileAccessMgr::GetFileInformationByHandleEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID out,
                                                          DWORD size)
{
    if (infoClass != FileStandardInfo)
        return PassThrough();  // the other classes carry no size: the real answer
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return PassThrough();
    if (out == nullptr || size < sizeof(FILE_STANDARD_INFO)) {
        SetLastError(ERROR_BAD_LENGTH);
        return Serve(FALSE);
    }
    FILE_STANDARD_INFO standard = {};
    standard.NumberOfLinks = 1;
    if (!Generated(*info)) {
        PFN_GetFileInformationByHandleEx real =
            reinterpret_cast<PFN_GetFileInformationByHandleEx>(m_reals.Get(kRealGetFileInformationByHandleEx));
        if (real == nullptr || !real(h, FileStandardInfo, &standard, sizeof standard))
            return Serve(FALSE);
    }
    standard.AllocationSize.QuadPart = info->m_fileSize;
    standard.EndOfFile.QuadPart = info->m_fileSize;
    std::memcpy(out, &standard, sizeof standard);
    return Serve(TRUE);
}

Served<LONG> CFileAccessMgr::NtQueryInformationFile(HANDLE h, PIO_STATUS_BLOCK status, PVOID out, ULONG size,
                                                    ULONG infoClass)
{
    if (infoClass != kFileStandardInformation && infoClass != kFileAllInformation &&
        infoClass != kFilePositionInformation && infoClass != kFileNetworkOpenInformation &&
        infoClass != kFileBasicInformation)
        return PassThrough();
    std::shared_ptr<CFileInfo> info = FindFileInfo(h);
    if (!info)
        return PassThrough();
    const bool generated = Generated(*info);
    if (infoClass == kFileBasicInformation && !generated)
        return PassThrough();  // times and attributes of the placeholder

    ULONG need = 0;
    switch (infoClass) {
    case kFileBasicInformation:
        need = kBasicBytes;
        break;
    case kFileStandardInformation:
        need = kStandardBytes;
        break;
    case kFilePositionInformation:
        need = kPositionBytes;
        break;
    case kFileNetworkOpenInformation:
        need = kNetworkOpenBytes;
        break;
    default:
        need = kAllFixedBytes;
        break;
    }
    if (status == nullptr)
        return Serve(static_cast<LONG>(0xC0000005));  // STATUS_ACCESS_VIOLATION
    if (out == nullptr || size < need)
        return Serve(kStatusInfoLengthMismatch);

    LONG result = kStatusSuccess;
    ULONG written = need;
    if (generated) {
        std::memset(out, 0, need);
        if (infoClass == kFileBasicInformation || infoClass == kFileAllInformation)
            PutDword(out, 32, FILE_ATTRIBUTE_NORMAL);
        if (infoClass == kFileNetworkOpenInformation)
            PutDword(out, 48, FILE_ATTRIBUTE_NORMAL);
    } else if (infoClass != kFilePositionInformation) {
        PFN_NtQueryInformationFile real =
            reinterpret_cast<PFN_NtQueryInformationFile>(m_reals.Get(kRealNtQueryInformationFile));
        if (real == nullptr)
            return Serve(static_cast<LONG>(0xC0000008));  // STATUS_INVALID_HANDLE
        result = real(h, status, out, size, infoClass);
        // A name cut short still leaves every fixed field filled in.
        if (result < 0 || (result != kStatusSuccess && result != kStatusBufferOverflow))
            return Serve(result);
        written = static_cast<ULONG>(status->Information);
    }

    const DWORD mediaSize = info->m_fileSize;
    switch (infoClass) {
    case kFileStandardInformation:
        PutStandard(out, 0, mediaSize, generated);
        break;
    case kFilePositionInformation:
        PutQword(out, 0, Position(*info));
        break;
    case kFileNetworkOpenInformation:
        PutQword(out, 32, mediaSize);
        PutQword(out, 40, mediaSize);
        break;
    case kFileAllInformation:
        PutStandard(out, kAllStandardAt, mediaSize, generated);
        PutQword(out, kAllPositionAt, Position(*info));
        if (generated)
            PutDword(out, kAllNameLengthAt, 0);
        break;
    default:
        break;
    }
    status->Status = result;
    status->Information = written;
    return Serve(result);
}

Served<HANDLE> CFileAccessMgr::CreateFileMappingA(HANDLE h, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCSTR)
{
    if (!FindFileInfo(h))
        return PassThrough();
    SetLastError(ERROR_NOT_SUPPORTED);
    return Serve(nullptr);
}

Served<HANDLE> CFileAccessMgr::CreateFileMappingW(HANDLE h, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCWSTR)
{
    if (!FindFileInfo(h))
        return PassThrough();
    SetLastError(ERROR_NOT_SUPPORTED);
    return Serve(nullptr);
}

Served<BOOL> CFileAccessMgr::ReadFileScatter(HANDLE h, FILE_SEGMENT_ELEMENT *, DWORD, LPDWORD, LPOVERLAPPED)
{
    if (!FindFileInfo(h))
        return PassThrough();
    SetLastError(ERROR_NOT_SUPPORTED);
    return Serve(FALSE);
}

Served<LONG> CFileAccessMgr::NtReadFileScatter(HANDLE h, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                               FILE_SEGMENT_ELEMENT *, ULONG, PLARGE_INTEGER, PULONG)
{
    if (!FindFileInfo(h))
        return PassThrough();
    return Serve(static_cast<LONG>(0xC00000BB));  // STATUS_NOT_SUPPORTED
}

}  // namespace quillon

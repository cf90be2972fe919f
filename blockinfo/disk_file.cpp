/*
 * Wraps one Win32 file handle with name lookup under a root folder, whole-file loading, and reads
 * and writes at given offsets. Open, OpenW or Attach supplies the handle the other methods work
 * on, and a new one replaces the old, which is closed first. Seeks, reads and writes all move the
 * handle's single file pointer, so calls on one object must not overlap between threads. ReadAll's
 * bytes belong to the object: the pointer stays valid until the next ReadAll, FreeData or
 * destruction, and Close does not touch it.
 */
#include "blockinfo/disk_file.h"

#include <cstring>
#include <new>

namespace quillon {

namespace {

std::string ExecutableDirectory()
{
    char path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result of MAX_PATH means the path was cut short, so it is refused like a failure and the
    // directory comes back empty.
    if (n == 0 || n >= MAX_PATH)
        return std::string();
    path[n] = '\0';
    char *slash = std::strrchr(path, '\\');
    if (slash == nullptr)
        return std::string();
    *slash = '\0';
    return path;
}

}  // namespace

CDiskFile::CDiskFile(const char *rootDir)
    : m_handle(INVALID_HANDLE_VALUE), m_data(nullptr), m_dataLength(0), m_attached(0)
{
    if (rootDir != nullptr && rootDir[0] != '\0')
        m_rootDir = rootDir;
    else
        m_rootDir = ExecutableDirectory();
}

CDiskFile::~CDiskFile()
{
    // An attached handle is left open here for whoever supplied it; only one opened by this object
    // is closed.
    if (m_handle != INVALID_HANDLE_VALUE && m_attached == 0)
        CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    FreeData();
}

std::string CDiskFile::Resolve(const char *name) const
{
    if (name == nullptr)
        return std::string();
    // A name with any backslash is used as it stands. With root C:\data, "a.bin" becomes
    // C:\data\a.bin, while "sub\a.bin" stays relative to the current directory.
    if (std::strchr(name, '\\') != nullptr)
        return name;
    return m_rootDir + "\\" + name;
}

bool CDiskFile::Exists(const char *name) const
{
    if (name == nullptr)
        return false;
    const DWORD attributes = GetFileAttributesA(Resolve(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CDiskFile::ExistsW(const wchar_t *path)
{
    if (path == nullptr)
        return false;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CDiskFile::DirectoryExists(const char *path)
{
    if (path == nullptr)
        return false;
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CDiskFile::Open(const char *name, bool write)
{
    // Closing first means that a failed open leaves the object with no file, not with the previous
    // one.
    Close();
    if (name == nullptr)
        return false;
    const std::string path = Resolve(name);
    const DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
    // Write mode creates a missing file but keeps the content of an existing one. Sharing only
    // reads makes the open fail while another handle has write access.
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, write ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    m_handle = h;
    m_attached = 0;
    m_fullPath = path;
    return true;
}

bool CDiskFile::OpenW(const wchar_t *path, bool write)
{
    Close();
    if (path == nullptr)
        return false;
    const DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
    HANDLE h = CreateFileW(path, access, FILE_SHARE_READ, nullptr, write ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    m_handle = h;
    m_attached = 0;
    char narrow[MAX_PATH];
    // The length -1 makes the conversion include the terminating zero. A path too long for the
    // buffer leaves m_fullPath empty, though the file is open and usable.
    const int n = WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr);
    m_fullPath = n > 0 ? narrow : "";
    return true;
}

bool CDiskFile::Attach(HANDLE handle)
{
    // Tested before Close, so an invalid handle leaves the current file in place.
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    Close();
    m_handle = handle;
    m_attached = 1;
    return true;
}

void CDiskFile::Close()
{
    if (m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_attached = 0;
    m_fullPath.clear();
}

bool CDiskFile::FileSize64(uint64_t &size) const
{
    LARGE_INTEGER li;
    if (m_handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_handle, &li) || li.QuadPart < 0)
        return false;
    size = uint64_t(li.QuadPart);
    return true;
}

uint32_t CDiskFile::GetSize() const
{
    if (m_handle == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD low = GetFileSize(m_handle, nullptr);
    // 0xFFFFFFFF can also be a genuine low half of a size, so the last error decides whether the
    // call failed.
    return low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR ? 0 : low;
}

bool CDiskFile::SeekTo(uint64_t position)
{
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(position);
    LARGE_INTEGER at;
    return SetFilePointerEx(m_handle, to, &at, FILE_BEGIN) && uint64_t(at.QuadPart) == position;
}

bool CDiskFile::Seek(int32_t offset, int origin)
{
    if (m_handle == INVALID_HANDLE_VALUE)
        return false;
    // The sign of origin picks the base: negative the start, 0 the current position, positive the
    // end. Seek(-100, 1) goes to 100 bytes before the end.
    const DWORD method = origin < 0 ? FILE_BEGIN : (origin == 0 ? FILE_CURRENT : FILE_END);
    LARGE_INTEGER move;
    move.QuadPart = offset;
    return SetFilePointerEx(m_handle, move, nullptr, method) != FALSE;
}

bool CDiskFile::SetLength(int32_t length)
{
    if (m_handle == INVALID_HANDLE_VALUE)
        return false;
    // A negative length skips the seek, so the file is cut or extended to the current position.
    if (length >= 0 && !SeekTo(uint64_t(length)))
        return false;
    return SetEndOfFile(m_handle) != FALSE;
}

void CDiskFile::FreeData()
{
    delete[] m_data;
    m_data = nullptr;
    m_dataLength = 0;
}

const uint8_t *CDiskFile::ReadAll()
{
    FreeData();
    uint64_t size = 0;
    // The upper limit keeps n + 1 below from wrapping to 0 where size_t has 32 bits. An empty file
    // gives null, just as a failure does.
    if (!FileSize64(size) || size == 0 || size >= 0xFFFFFFFFull)
        return nullptr;
    const uint32_t n = uint32_t(size);
    uint8_t *buffer = new (std::nothrow) uint8_t[size_t(n) + 1];
    if (buffer == nullptr)
        return nullptr;
    uint32_t done = 0;
    bool ok = SeekTo(0);
    while (ok && done < n) {
        DWORD got = 0;
        // Zero bytes before n is reached means the file has become shorter since it was measured;
        // that counts as failure, so no partial buffer is kept.
        ok = ReadFile(m_handle, buffer + done, n - done, &got, nullptr) != FALSE && got != 0;
        done += got;
    }
    if (!ok) {
        delete[] buffer;
        return nullptr;
    }
    // The extra zero byte lets text content be used as a C string; m_dataLength does not count it.
    buffer[n] = 0;
    m_data = buffer;
    m_dataLength = n;
    return m_data;
}

uint32_t CDiskFile::ReadAt(void *buffer, uint32_t length, uint32_t offset)
{
    uint64_t size = 0;
    if (buffer == nullptr || length == 0 || !FileSize64(size) || offset >= size)
        return 0;
    const uint64_t rest = size - offset;
    // Clips the request at the end of the file: 200 bytes at offset 900 of a 1000-byte file become
    // 100.
    const uint32_t want = rest < length ? uint32_t(rest) : length;
    if (!SeekTo(offset))
        return 0;
    uint32_t done = 0;
    while (done < want) {
        DWORD got = 0;
        // A read error gives 0 even after some bytes have arrived, whereas an early end of file
        // returns the bytes read so far.
        if (!ReadFile(m_handle, static_cast<uint8_t *>(buffer) + done, want - done, &got, nullptr))
            return 0;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool CDiskFile::WriteAt(const void *buffer, uint32_t length, uint32_t offset)
{
    if (buffer == nullptr || length == 0 || m_handle == INVALID_HANDLE_VALUE)
        return false;
    // Summed in 64 bits because offset + length can pass 4 GiB.
    const uint64_t end = uint64_t(offset) + length;
    uint64_t size = 0;
    if (!FileSize64(size))
        return false;
    // The file grows to its final size before the data is written: 50 bytes at offset 200 of a
    // 100-byte file first make it 250 long. If the write then fails, the file keeps the new
    // length.
    if (size < end && !(SeekTo(end) && SetEndOfFile(m_handle)))
        return false;
    if (!SeekTo(offset))
        return false;
    LockFile(m_handle, offset, 0, length, 0);
    DWORD written = 0;
    const BOOL ok = WriteFile(m_handle, buffer, length, &written, nullptr);
    UnlockFile(m_handle, offset, 0, length, 0);
    return ok && written == length;
}

}  // namespace quillon

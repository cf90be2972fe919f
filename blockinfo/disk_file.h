#pragma once
// A small file wrapper. Names without any backslash are taken relative to the
// root directory (root + "\" + name); other names are used as they are. Not
// shared between threads.
#include <windows.h>

#include <cstdint>
#include <string>

namespace quillon {

class CDiskFile {
public:
    // A null or empty root means the directory of the host executable.
    explicit CDiskFile(const char *rootDir);
    // Closes the handle unless it was attached; frees the ReadAll buffer.
    virtual ~CDiskFile();
    CDiskFile(const CDiskFile &) = delete;
    CDiskFile &operator=(const CDiskFile &) = delete;

    // The name as Open and Exists use it.
    std::string Resolve(const char *name) const;
    const std::string &RootDir() const { return m_rootDir; }
    const std::string &FullPath() const { return m_fullPath; }

    // True when the resolved name exists and is not a directory.
    bool Exists(const char *name) const;
    // The same for a wide path, used as it is (never resolved against the root).
    static bool ExistsW(const wchar_t *path);
    // True when path exists and is a directory.
    static bool DirectoryExists(const char *path);

    // Closes any open handle, then opens the resolved name: read access (plus
    // write when write is true), shared for reading, opening an existing file for
    // reading or opening/creating one for writing.
    bool Open(const char *name, bool write);
    // Open for a wide path, used as it is; FullPath() is then its text in the
    // ANSI code page, for log lines only.
    bool OpenW(const wchar_t *path, bool write);
    // Adopts an open handle that Close closes but the destructor does not.
    bool Attach(HANDLE handle);
    void Close();
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return m_handle; }

    // Low 32 bits of the file size; 0 when not open.
    uint32_t GetSize() const;
    // origin < 0: from the start, 0: from the current position, > 0: from the end.
    bool Seek(int32_t offset, int origin);
    // length >= 0: the file ends there (cut or extended); length < 0: the file
    // ends at the current position.
    bool SetLength(int32_t length);

    // Reads the whole file into a buffer of size + 1 bytes ending in a zero byte
    // that the object keeps (see DataLength, FreeData); null when the file is
    // empty, 4 GiB or larger, or cannot be read.
    const uint8_t *ReadAll();
    uint32_t DataLength() const { return m_dataLength; }
    void FreeData();

    // Reads min(length, size - offset) bytes at offset; returns the count read, 0
    // for a null buffer, a zero length, an offset at or past the end or a failure.
    uint32_t ReadAt(void *buffer, uint32_t length, uint32_t offset);
    // Writes length bytes at offset, extending the file first when it is shorter
    // than offset + length; true only when all length bytes were written.
    bool WriteAt(const void *buffer, uint32_t length, uint32_t offset);

private:
    bool SeekTo(uint64_t position);
    bool FileSize64(uint64_t &size) const;

    std::string m_rootDir;
    std::string m_fullPath;
    HANDLE m_handle;
    uint8_t *m_data;
    uint32_t m_dataLength;
    uint32_t m_attached;
};

}  // namespace quillon

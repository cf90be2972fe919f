#pragma once
// Where a host's simulated peers and checking players take the media bytes
// from: a buffer in memory, or a media file on disk read range by range so that
// a large file is never held whole.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testhost {

class MediaSource {
public:
    virtual ~MediaSource() = default;
    virtual uint32_t Size() const = 0;
    // Copies length bytes at offset into out; false when the range is not
    // inside the media or cannot be read.
    virtual bool Read(uint32_t offset, void *out, uint32_t length) = 0;
};

// Media bytes in memory (the vector must outlive the source).
class MemoryMedia : public MediaSource {
public:
    explicit MemoryMedia(const std::vector<uint8_t> &bytes) : bytes_(bytes) { }
    uint32_t Size() const override { return static_cast<uint32_t>(bytes_.size()); }
    bool Read(uint32_t offset, void *out, uint32_t length) override
    {
        if (offset > bytes_.size() || length > bytes_.size() - offset)
            return false;
        std::memcpy(out, bytes_.data() + offset, length);
        return true;
    }

private:
    const std::vector<uint8_t> &bytes_;
};

// A media file on disk, read through its own handle. One thread at a time:
// give each thread a FileMedia of its own.
class FileMedia : public MediaSource {
public:
    FileMedia() = default;
    FileMedia(const FileMedia &) = delete;
    FileMedia &operator=(const FileMedia &) = delete;
    ~FileMedia() override { Close(); }

    // false when the file cannot be opened or is empty or 4 GiB or more.
    bool Open(const std::string &path)
    {
        Close();
        handle_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            return false;
        LARGE_INTEGER size;
        if (!GetFileSizeEx(handle_, &size) || size.QuadPart <= 0 || size.QuadPart > 0xFFFFFFFFLL) {
            Close();
            return false;
        }
        size_ = static_cast<uint32_t>(size.QuadPart);
        return true;
    }
    void Close()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        size_ = 0;
    }
    uint32_t Size() const override { return size_; }
    bool Read(uint32_t offset, void *out, uint32_t length) override
    {
        if (handle_ == INVALID_HANDLE_VALUE || offset > size_ || length > size_ - offset)
            return false;
        LARGE_INTEGER at;
        at.QuadPart = offset;
        if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN))
            return false;
        uint8_t *p = static_cast<uint8_t *>(out);
        while (length > 0) {
            DWORD got = 0;
            if (!ReadFile(handle_, p, length, &got, nullptr) || got == 0)
                return false;
            p += got;
            length -= got;
        }
        return true;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint32_t size_ = 0;
};

}  // namespace testhost

#include "block_writer.h"

#include <cstring>
#include <vector>

namespace httpengine {

bool BlockWriter::Open(const std::string &blockPath)
{
    Close();
    handle_ = CreateFileA(blockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
}

void BlockWriter::Close()
{
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

bool BlockWriter::Write(uint32_t offset, const uint8_t *data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (SetFilePointer(handle_, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != offset &&
        GetLastError() != NO_ERROR)
        return false;
    DWORD written = 0;
    return WriteFile(handle_, data, length, &written, nullptr) != FALSE;
}

bool BlockWriter::ReadBackEquals(uint32_t offset, const uint8_t *expected, uint32_t length)
{
    std::vector<uint8_t> got(length);
    std::lock_guard<std::mutex> lock(mutex_);
    if (SetFilePointer(handle_, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != offset &&
        GetLastError() != NO_ERROR)
        return false;
    DWORD n = 0;
    return ReadFile(handle_, got.data(), length, &n, nullptr) && n == length &&
           std::memcmp(got.data(), expected, length) == 0;
}

}  // namespace httpengine

#pragma once
// A file opened for reading only, shared with every other opener (the library
// keeps its page file open for reading and writing). Nothing is ever written.
#include <windows.h>

#include <cstdint>
#include <string>

namespace quillon {
namespace pgf {

class CReadOnlyFile {
public:
    CReadOnlyFile() = default;
    ~CReadOnlyFile();
    CReadOnlyFile(const CReadOnlyFile &) = delete;
    CReadOnlyFile &operator=(const CReadOnlyFile &) = delete;

    // false with a reason when the file cannot be opened or measured.
    bool Open(const std::string &path, std::string &error);
    uint64_t Size() const { return m_size; }
    // Reads exactly length bytes at offset; false on a short read or a failure.
    bool ReadAt(uint64_t offset, void *buffer, uint32_t length) const;

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    uint64_t m_size = 0;
};

}  // namespace pgf
}  // namespace quillon

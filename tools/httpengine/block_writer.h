#pragma once
// Writes media data through the content's "block" path, as the library
// wants it from a download engine: SetFilePointer to a 16 KiB piece boundary,
// then WriteFile of whole pieces (only the media's last piece shorter). One
// handle, shared by every connection: each position-and-write is serialised.
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace httpengine {

class BlockWriter {
public:
    static const uint32_t kPiece = 16384;

    BlockWriter() = default;
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;
    ~BlockWriter() { Close(); }

    // Opens the block path. Call it after the library has started, from a
    // function that did not itself start the library (its import slots are
    // read afresh). false with the system's error code left in place.
    __attribute__((noinline)) bool Open(const std::string &blockPath);
    void Close();

    // Writes length bytes at offset (a piece boundary). TRUE of WriteFile:
    // accepted. false: the block just completed failed its check or was not
    // stored; its pieces must be written again.
    __attribute__((noinline)) bool Write(uint32_t offset, const uint8_t *data, uint32_t length);

    // Reads length bytes at offset back through the block path (served from
    // what the library stored, never waiting) and compares them with
    // expected. false when the read fails or the bytes differ.
    __attribute__((noinline)) bool ReadBackEquals(uint32_t offset, const uint8_t *expected, uint32_t length);

private:
    std::mutex mutex_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace httpengine

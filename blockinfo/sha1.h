#pragma once
// Built-in SHA-1 (FIPS 180-1). Used where the system's CryptoAPI cannot hash and
// in the native build; gives the same digest as the system provider.
#include <cstddef>
#include <cstdint>

namespace quillon {

class CSha1 {
public:
    static const uint32_t kDigestSize = 20;

    CSha1() { Reset(); }
    void Reset();
    // Appends length bytes (data may be null only when length is 0).
    void Update(const void *data, size_t length);
    // Writes the 20-byte digest and resets the object for a new message.
    void Final(uint8_t digest[kDigestSize]);

    // One-shot: digest of length bytes at data.
    static void Hash(const void *data, size_t length, uint8_t digest[kDigestSize]);

private:
    void Block(const uint8_t *block);

    uint32_t m_state[5];
    uint64_t m_length;  // bytes hashed so far
    uint8_t m_buffer[64];
    uint32_t m_used;  // bytes pending in m_buffer
};

}  // namespace quillon

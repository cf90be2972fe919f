#pragma once
// A 20-byte SHA-1 value with a 32-character base32 text form. Values compare as
// plain byte strings: equality, and less-than in unsigned byte order with the
// first byte most significant.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

class CSha1Hash {
public:
    static const uint32_t kSize = 20;
    static const uint32_t kTextLength = 32;

    // All zero bytes.
    CSha1Hash();
    CSha1Hash(std::nullptr_t);
    // Copies 20 raw bytes; null gives the zero value.
    explicit CSha1Hash(const uint8_t *raw);
    // Decodes base32 text (NUL-terminated; null gives the zero value): lower case
    // is accepted, characters outside the alphabet are skipped, bits past the 20th
    // byte are ignored.
    explicit CSha1Hash(const char *base32Text);
    explicit CSha1Hash(const std::string &base32Text);

    const uint8_t *Bytes() const { return m_bytes; }
    uint8_t *Bytes() { return m_bytes; }
    bool IsZero() const;

    // The 32-character upper-case base32 text.
    void ToBase32(std::string &out) const;
    std::string ToBase32() const;

    bool operator==(const CSha1Hash &other) const;
    bool operator!=(const CSha1Hash &other) const { return !(*this == other); }
    bool operator<(const CSha1Hash &other) const;

private:
    uint8_t m_bytes[kSize];
};

static_assert(sizeof(CSha1Hash) == 20, "CSha1Hash is exactly the 20 digest bytes");

}  // namespace quillon

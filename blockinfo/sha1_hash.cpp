/*
 * Holds a digest as 20 raw bytes, converts it to and from base32 text through the shared codec,
 * and compares values bytewise.
 */
#include "blockinfo/sha1_hash.h"

#include <cstring>

#include "blockinfo/base32.h"

namespace quillon {

CSha1Hash::CSha1Hash()
{
    std::memset(m_bytes, 0, kSize);
}

// Without this overload a literal nullptr would fit both pointer constructors and be ambiguous.
CSha1Hash::CSha1Hash(std::nullptr_t) : CSha1Hash() { }

CSha1Hash::CSha1Hash(const uint8_t *raw)
{
    if (raw != nullptr)
        std::memcpy(m_bytes, raw, kSize);
    else
        std::memset(m_bytes, 0, kSize);
}

CSha1Hash::CSha1Hash(const char *base32Text)
{
    Base32Decode(base32Text, base32Text ? std::strlen(base32Text) : 0, m_bytes, kSize);
}

CSha1Hash::CSha1Hash(const std::string &base32Text)
{
    // Measured with strlen rather than size(), so text after an embedded NUL is ignored, just as
    // in the const char constructor.
    Base32Decode(base32Text.c_str(), std::strlen(base32Text.c_str()), m_bytes, kSize);
}

bool CSha1Hash::IsZero() const
{
    for (uint32_t i = 0; i < kSize; ++i)
        if (m_bytes[i] != 0)
            return false;
    return true;
}

void CSha1Hash::ToBase32(std::string &out) const
{
    Base32Encode(m_bytes, kSize, out);
}

std::string CSha1Hash::ToBase32() const
{
    std::string s;
    ToBase32(s);
    return s;
}

bool CSha1Hash::operator==(const CSha1Hash &other) const
{
    return std::memcmp(m_bytes, other.m_bytes, kSize) == 0;
}

bool CSha1Hash::operator<(const CSha1Hash &other) const
{
    return std::memcmp(m_bytes, other.m_bytes, kSize) < 0;
}

}  // namespace quillon

// Base32 decoding of arbitrary text, and the encode/decode round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blockinfo/base32.h"
#include "blockinfo/sha1_hash.h"

using namespace quillon;

namespace {
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::vector<char> text(data, data + size);  // not zero-terminated
    const char *p = text.empty() ? nullptr : text.data();

    // Into buffers of every small capacity: never past the end, bits capped.
    for (size_t capacity = 0; capacity <= 24; capacity += 3) {
        std::vector<uint8_t> out(capacity);
        const size_t bits = Base32Decode(p, size, out.data(), capacity);
        Check(bits <= capacity * 8);
        size_t accepted = 0;
        for (char c : text)
            accepted += Base32Value(c) >= 0;
        Check(bits == (accepted * 5 < capacity * 8 ? accepted * 5 : capacity * 8));
    }

    // As a CSha1Hash: the text of the value decodes to the same value, and a text
    // of exactly 32 alphabet characters comes back upper-cased.
    std::string zeroTerminated(text.begin(), text.end());
    const CSha1Hash h(zeroTerminated.c_str());
    const std::string again = h.ToBase32();
    Check(again.size() == 32);
    Check(CSha1Hash(again.c_str()) == h);
    std::string letters;
    for (char c : zeroTerminated.substr(0, zeroTerminated.find('\0')))
        if (Base32Value(c) >= 0)
            letters += char(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (letters.size() == 32)
        Check(again == letters);

    // Raw bytes through encode and decode.
    std::string encoded;
    Base32Encode(data, size, encoded);
    Check(encoded.size() == (size * 8 + 4) / 5);
    std::vector<uint8_t> back(size);
    Base32Decode(encoded.data(), encoded.size(), back.data(), size);
    Check(size == 0 || std::memcmp(back.data(), data, size) == 0);
    return 0;
}

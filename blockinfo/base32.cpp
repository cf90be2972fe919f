/*
 * Turns bytes into base32 text and back by passing the bits through a small accumulator or a bit
 * cursor. Both encoders share one loop, so the string form and the buffer form give the same
 * characters.
 */
#include "blockinfo/base32.h"

#include <cstring>

namespace quillon {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

int Base32Value(char c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '2' && c <= '7')
        return 26 + (c - '2');
    return -1;
}

size_t Base32EncodedLength(size_t length)
{
    // Rounds up without a branch: 1 byte gives 12 / 5 = 2 characters, 5 bytes give 44 / 5 = 8.
    return (length * 8 + 4) / 5;
}

namespace {

// Writes exactly Base32EncodedLength(length) characters, no terminator.
size_t EncodeChars(const uint8_t *data, size_t length, char *buf)
{
    size_t n = 0;
    uint32_t acc = 0;  // pending bits, right-aligned
    int bits = 0;
    for (size_t i = 0; i < length; ++i) {
        acc = (acc << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            buf[n++] = kAlphabet[(acc >> bits) & 31];
        }
        // Keeps just the 0 to 4 bits not yet written, so acc never needs more than 12 bits.
        acc &= (1u << bits) - 1;
    }
    // A single byte 0xFF first writes '7' (31); the left-over 111 becomes 11100 = 28, which is
    // '4'.
    if (bits > 0)
        buf[n++] = kAlphabet[(acc << (5 - bits)) & 31];
    return n;
}

}  // namespace

void Base32EncodeTo(const uint8_t *data, size_t length, char *buf)
{
    buf[EncodeChars(data, length, buf)] = '\0';
}

void Base32Encode(const uint8_t *data, size_t length, std::string &out)
{
    out.assign(Base32EncodedLength(length), '\0');
    if (length == 0)
        return;
    EncodeChars(data, length, &out[0]);
}

size_t Base32Decode(const char *text, size_t textLength, uint8_t *out, size_t capacity)
{
    // The loop below only sets bits and never clears them, so out must start as zero.
    if (capacity != 0)
        std::memset(out, 0, capacity);
    if (text == nullptr)
        return 0;
    const size_t maxBits = capacity * 8;
    size_t bit = 0;  // next bit position in out, from the top of out[0]
    for (size_t i = 0; i < textLength && bit < maxBits; ++i) {
        const int v = Base32Value(text[i]);
        if (v < 0)
            continue;
        for (int k = 4; k >= 0 && bit < maxBits; --k, ++bit) {
            if ((v >> k) & 1)
                out[bit >> 3] |= uint8_t(0x80u >> (bit & 7));
        }
    }
    return bit;
}

}  // namespace quillon

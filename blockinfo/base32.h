#pragma once
// Base32 with the alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", most significant
// bit first, upper case, no padding signs.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

// Encodes length bytes: ceil(8 * length / 5) characters; a last group of fewer
// than five bits is filled with zero bits on the right. 20 bytes give 32 characters.
void Base32Encode(const uint8_t *data, size_t length, std::string &out);

// Writes the encoding of length bytes and a terminating zero into buf, which must
// hold Base32EncodedLength(length) + 1 bytes.
size_t Base32EncodedLength(size_t length);
void Base32EncodeTo(const uint8_t *data, size_t length, char *buf);

// Decodes the first textLength characters of text into out[0 .. capacity - 1]:
// out is cleared to zero first; each character is upper-cased; characters outside
// the alphabet (among them '=', '0', '1', '8', '9') are skipped; each accepted
// character adds five bits, most significant first. Bits that would land beyond
// out[capacity - 1] are dropped. Returns the number of bits accepted, capped at
// 8 * capacity.
size_t Base32Decode(const char *text, size_t textLength, uint8_t *out, size_t capacity);

// The value (0..31) of an alphabet character after upper-casing, or -1.
int Base32Value(char c);

}  // namespace quillon

/*
 * Computes CRC-32 with a plain table loop or with faster paths that give the same value. The
 * constructor fills m_table for ComputeBytewise, while kSlice is worked out at compile time for
 * UpdateSliced, which also handles the bytes UpdateClmul leaves over. The Update functions pass on
 * the raw state, so they can be chained; Compute supplies the starting value and the final XOR.
 */
#include "blockinfo/crc32.h"

#include <array>

namespace quillon {

namespace {

// Mirrors all 32 bits: 1 becomes 0x80000000.
uint32_t Reverse32(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

// Mirrors the low eight bits and ignores the rest: 0x01 becomes 0x80.
uint32_t Reverse8(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

// Sixteen tables for slicing-by-16: kSlice[k][b] is the CRC state change of byte b
// followed by k zero bytes. Row 0 is the ordinary byte-wise table.
using SliceTables = std::array<std::array<uint32_t, 256>, 16>;

// Row 0 runs eight shift steps per byte. Index 128 shifts down to 1 in seven steps, and the eighth
// gives 0xEDB88320.
constexpr SliceTables MakeSliceTables()
{
    SliceTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    // Pushes one more zero byte through the row before, so the rows must be filled in rising
    // order.
    for (uint32_t k = 1; k < 16; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr SliceTables kSlice = MakeSliceTables();

// Puts the value together from single bytes, so p needs no alignment and the machine's byte order
// does not matter.
uint32_t LoadLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

CCrc32::CCrc32()
{
    // Unreflected construction: reverse the index, run the polynomial MSB first,
    // reverse the result. Equals the reflected table of 0xEDB88320.
    for (uint32_t i = 0; i < 256; ++i) {
        // Index 128 mirrors to 1 and starts as 0x01000000; eight steps give 0x04C11DB7, which
        // mirrors to 0xEDB88320, the same as kSlice[0][128].
        uint32_t c = Reverse8(i) << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        m_table[i] = Reverse32(c);
    }
}

uint32_t CCrc32::ComputeBytewise(const void *data, uint32_t length) const
{
    if (data == nullptr || length == 0)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ m_table[(crc ^ p[i]) & 0xFF];
    return crc ^ 0xFFFFFFFFu;
}

uint32_t CCrc32::Compute(const void *data, uint32_t length) const
{
    if (data == nullptr || length == 0)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // The CPU is asked once, on the first call that has data, and the answer is shared by all
    // objects.
    static const bool clmul = crc32_detail::CpuHasClmul();
    uint32_t state =
        clmul ? crc32_detail::UpdateClmul(0xFFFFFFFFu, p, length) : crc32_detail::UpdateSliced(0xFFFFFFFFu, p, length);
    return state ^ 0xFFFFFFFFu;
}

namespace crc32_detail {

uint32_t UpdateSliced(uint32_t crc, const uint8_t *p, uint32_t length)
{
    while (length >= 16) {
        // The state is mixed into the first four bytes only. The first byte has 15 more behind it
        // in the block and so uses row 15; the last has none and uses row 0.
        uint32_t a = LoadLe32(p) ^ crc;
        uint32_t b = LoadLe32(p + 4);
        uint32_t c = LoadLe32(p + 8);
        uint32_t d = LoadLe32(p + 12);
        crc = kSlice[15][a & 0xFF] ^ kSlice[14][(a >> 8) & 0xFF] ^ kSlice[13][(a >> 16) & 0xFF] ^ kSlice[12][a >> 24] ^
              kSlice[11][b & 0xFF] ^ kSlice[10][(b >> 8) & 0xFF] ^ kSlice[9][(b >> 16) & 0xFF] ^ kSlice[8][b >> 24] ^
              kSlice[7][c & 0xFF] ^ kSlice[6][(c >> 8) & 0xFF] ^ kSlice[5][(c >> 16) & 0xFF] ^ kSlice[4][c >> 24] ^
              kSlice[3][d & 0xFF] ^ kSlice[2][(d >> 8) & 0xFF] ^ kSlice[1][(d >> 16) & 0xFF] ^ kSlice[0][d >> 24];
        p += 16;
        length -= 16;
    }
    // The last 0 to 15 bytes go one at a time.
    while (length-- != 0)
        crc = (crc >> 8) ^ kSlice[0][(crc ^ *p++) & 0xFF];
    return crc;
}

}  // namespace crc32_detail

}  // namespace quillon

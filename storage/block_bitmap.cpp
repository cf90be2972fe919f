/*
 * Keeps a bit array and its counts in step, so fullness and encoding need no recount. A new bitmap
 * is 0 bits long, so Set and Test refuse every index until SetBitCount gives it a length. Decode
 * replaces the state only after all its checks pass, and BitmapFromBlockSet converts 32-bit words,
 * least significant bit first, into this byte order.
 */
#include "storage/block_bitmap.h"

#include <cstring>

#include "quillon.h"

namespace quillon {

static_assert(CBlockBitmap::kEncodedSize == 268, "bitmap encoding is 256 + 3 x 4 bytes");
static_assert(offsetof(LocalBitsetEntry, bif_path) - offsetof(LocalBitsetEntry, bitmap) == CBlockBitmap::kEncodedSize,
              "the encoded bitmap fills LocalBitsetEntry bytes 24..291");

namespace {

uint8_t Mask(uint32_t i)
{
    // Bit 0 gives 0x80 and bit 7 gives 0x01; bit 10 gives 0x20, in byte 1.
    return static_cast<uint8_t>(0x80u >> (i % 8));
}

uint32_t BytesFor(uint32_t bits)
{
    return (bits + 7) / 8;
}

void PutU32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint32_t PopCount(const uint8_t *bits, uint32_t bytes)
{
    uint32_t n = 0;
    // Each inner step drops the lowest set bit: 0xA0 becomes 0x80, then 0, which counts 2.
    for (uint32_t i = 0; i < bytes; ++i)
        for (uint8_t b = bits[i]; b; b &= static_cast<uint8_t>(b - 1))
            ++n;
    return n;
}

}  // namespace

CBlockBitmap::CBlockBitmap() : m_byteCount(0), m_bitCount(0), m_setCount(0)
{
    std::memset(m_bits, 0, sizeof m_bits);
}

CBlockBitmap::~CBlockBitmap() = default;

bool CBlockBitmap::SetBitCount(uint32_t n)
{
    if (n > kMaxBits)
        return false;
    // Clearing every bit here keeps the invariants even when a caller forgets
    // the Fill that normally follows.
    std::memset(m_bits, 0, sizeof m_bits);
    m_byteCount = BytesFor(n);
    m_bitCount = n;
    m_setCount = 0;
    return true;
}

void CBlockBitmap::Fill(uint32_t value)
{
    if (value == 0) {
        std::memset(m_bits, 0, m_byteCount);
        m_setCount = 0;
        return;
    }
    std::memset(m_bits, 0xFF, m_byteCount);
    // Clears the spare bits of the last byte. With 10 bits, 2 bytes are filled and bits 10 to 15
    // cleared, leaving FF C0.
    for (uint32_t i = m_bitCount; i < m_byteCount * 8; ++i)
        m_bits[i / 8] &= static_cast<uint8_t>(~Mask(i));
    m_setCount = m_bitCount;
}

bool CBlockBitmap::Test(uint32_t i) const
{
    if (i >= m_bitCount)
        return false;
    return (m_bits[i / 8] & Mask(i)) != 0;
}

bool CBlockBitmap::Set(uint32_t i, uint32_t value)
{
    if (i >= m_bitCount)
        return false;
    uint8_t &byte = m_bits[i / 8];
    // The old value decides whether the count moves, so setting the same bit twice counts once.
    const bool was = (byte & Mask(i)) != 0;
    if (value != 0) {
        byte |= Mask(i);
        if (!was && m_setCount < m_bitCount)
            ++m_setCount;
    } else {
        byte &= static_cast<uint8_t>(~Mask(i));
        if (was && m_setCount > 0)
            --m_setCount;
    }
    return true;
}

void CBlockBitmap::Encode(uint8_t *out) const
{
    std::memcpy(out, m_bits, kBitsBytes);
    PutU32(out + kBitsBytes, m_byteCount);
    PutU32(out + kBitsBytes + 4, m_bitCount);
    PutU32(out + kBitsBytes + 8, m_setCount);
}

bool CBlockBitmap::Decode(const uint8_t *in, size_t size)
{
    if (!in || size < kEncodedSize)
        return false;
    const uint32_t bytes = GetU32(in + kBitsBytes);
    const uint32_t bits = GetU32(in + kBitsBytes + 4);
    const uint32_t set = GetU32(in + kBitsBytes + 8);
    // Also limits bytes to 256, so PopCount below stays inside the bit area.
    if (bits > kMaxBits || bytes != BytesFor(bits))
        return false;
    // Runs to 2048 because all 256 bytes are copied below, while PopCount looks only at the first
    // bytes and would miss a stray bit after them.
    for (uint32_t i = bits; i < kMaxBits; ++i)
        if (in[i / 8] & Mask(i))
            return false;
    if (PopCount(in, bytes) != set)
        return false;
    std::memcpy(m_bits, in, kBitsBytes);
    m_byteCount = bytes;
    m_bitCount = bits;
    m_setCount = set;
    return true;
}

CBlockBitmap BitmapFromBlockSet(const uint32_t *set, uint32_t n)
{
    CBlockBitmap bitmap;
    if (n > CBlockBitmap::kMaxBits)
        n = CBlockBitmap::kMaxBits;
    bitmap.SetBitCount(n);
    bitmap.Fill(0);
    if (!set)
        return bitmap;
    // Block 33 is bit 1 of word 1 in the set and becomes mask 0x40 in byte 4 here.
    for (uint32_t i = 0; i < n; ++i)
        if (set[i / 32] & (1u << (i % 32)))
            bitmap.Set(i, 1);
    return bitmap;
}

}  // namespace quillon

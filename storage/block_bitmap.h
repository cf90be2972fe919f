#pragma once
// Fixed-size bitmap of up to 2048 bits, most significant bit of a byte first:
// bit i is bit (7 - i % 8) of byte i / 8. Used for the blocks of a media file
// (local scan records) and for the pieces of a block being assembled.
//
// Invariants: bit count <= 2048; byte count = bit count / 8 rounded up; bits at
// and beyond the bit count are 0; set count = number of set meaningful bits.
// Not thread-safe: the owner serialises access.
#include <cstddef>
#include <cstdint>

namespace quillon {

class CBlockBitmap {
public:
    static constexpr uint32_t kMaxBits = 2048;
    static constexpr uint32_t kBitsBytes = kMaxBits / 8;
    // Encoded form: the 256 bit bytes, then byte count, bit count and set count
    // as little-endian u32, without gaps. This is the layout of bytes 24..291 of
    // a LocalBitsetEntry.
    static constexpr size_t kEncodedSize = kBitsBytes + 3 * 4;

    CBlockBitmap();
    virtual ~CBlockBitmap();

    // Makes the bitmap n bits long with every bit clear and a set count of 0.
    // n above 2048 cannot be represented: false, the bitmap is unchanged.
    bool SetBitCount(uint32_t n);
    // value 0 clears every meaningful bit; any other value sets them all.
    void Fill(uint32_t value);
    // False when i is at or beyond the bit count; otherwise the bit.
    bool Test(uint32_t i) const;
    // False when i is at or beyond the bit count; otherwise sets (value != 0) or
    // clears the bit, keeping the set count, and returns true.
    bool Set(uint32_t i, uint32_t value);

    uint32_t ByteCount() const { return m_byteCount; }
    uint32_t BitCount() const { return m_bitCount; }
    uint32_t SetCount() const { return m_setCount; }
    bool IsFull() const { return m_setCount >= m_bitCount; }
    const uint8_t *Bits() const { return m_bits; }

    // Writes the kEncodedSize-byte form to out.
    void Encode(uint8_t *out) const;
    // Reads the encoded form; false (bitmap unchanged) when the counts disagree
    // with each other or with the bits.
    bool Decode(const uint8_t *in, size_t size);

private:
    uint8_t m_bits[kBitsBytes];
    uint32_t m_byteCount;
    uint32_t m_bitCount;
    uint32_t m_setCount;
};

// A 2048-bit block set as 64 words, the bit of block i being bit (i % 32) of
// word i / 32 (the page file's per-file record in host order).
constexpr uint32_t kBlockSetWords = CBlockBitmap::kMaxBits / 32;

// The bitmap of the first n blocks of set (null: no block stored). n is cut to
// 2048, the most a bitmap or a block set can describe.
CBlockBitmap BitmapFromBlockSet(const uint32_t *set, uint32_t n);

}  // namespace quillon

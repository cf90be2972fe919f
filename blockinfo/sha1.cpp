/*
 * Computes SHA-1 digests of data that may arrive in pieces of any size. Update gathers bytes in
 * m_buffer until 64 are there and hands each full block to Block, which folds it into the five
 * state words. Final sends the padding through Update as well, writes the state out big-endian and
 * resets the object. Between calls m_used stays below 64; the padding length depends on that.
 */
#include "blockinfo/sha1.h"

#include <cstring>

namespace quillon {

namespace {

inline uint32_t Rol(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

inline uint32_t LoadBe32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

void CSha1::Reset()
{
    m_state[0] = 0x67452301u;
    m_state[1] = 0xEFCDAB89u;
    m_state[2] = 0x98BADCFEu;
    m_state[3] = 0x10325476u;
    m_state[4] = 0xC3D2E1F0u;
    m_length = 0;
    m_used = 0;
}

// 80 rounds in four groups of 20 with the message schedule kept as a 16-word
// ring, so that no round branches on its index.
#define QUILLON_SHA1_W(i) (w[(i)&15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// wi must appear exactly once in the expansion, because QUILLON_SHA1_W stores into the ring when
// evaluated. t is taken from the old a to e before they shift down.
#define QUILLON_SHA1_ROUND(f, k, wi)                                                                                   \
    do {                                                                                                               \
        const uint32_t t = Rol(a, 5) + (f) + e + (k) + (wi);                                                           \
        e = d;                                                                                                         \
        d = c;                                                                                                         \
        c = Rol(b, 30);                                                                                                \
        b = a;                                                                                                         \
        a = t;                                                                                                         \
    } while (0)

void CSha1::Block(const uint8_t *block)
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = LoadBe32(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
    int i = 0;
    for (; i < 16; ++i)
        QUILLON_SHA1_ROUND((d ^ (b & (c ^ d))), 0x5A827999u, w[i]);
    // From round 16 on, each new word replaces the one 16 rounds older: round 16 mixes slots 13,
    // 8, 2 and 0 and stores into slot 0. i runs on from loop to loop, so the ring never skips a
    // word.
    for (; i < 20; ++i)
        QUILLON_SHA1_ROUND((d ^ (b & (c ^ d))), 0x5A827999u, QUILLON_SHA1_W(i));
    for (; i < 40; ++i)
        QUILLON_SHA1_ROUND((b ^ c ^ d), 0x6ED9EBA1u, QUILLON_SHA1_W(i));
    for (; i < 60; ++i)
        QUILLON_SHA1_ROUND(((b & c) | (d & (b | c))), 0x8F1BBCDCu, QUILLON_SHA1_W(i));
    for (; i < 80; ++i)
        QUILLON_SHA1_ROUND((b ^ c ^ d), 0xCA62C1D6u, QUILLON_SHA1_W(i));
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
}

#undef QUILLON_SHA1_ROUND
#undef QUILLON_SHA1_W

void CSha1::Update(const void *data, size_t length)
{
    // Leaves before memcpy, which must not get a null pointer even for zero bytes.
    if (length == 0)
        return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    m_length += length;
    if (m_used != 0) {
        // With 10 bytes pending and 100 arriving, take is 54; that completes a block, and the
        // other 46 wait in the buffer.
        size_t take = 64 - m_used;
        if (take > length)
            take = length;
        std::memcpy(m_buffer + m_used, p, take);
        m_used += uint32_t(take);
        p += take;
        length -= take;
        if (m_used < 64)
            return;
        Block(m_buffer);
        m_used = 0;
    }
    while (length >= 64) {
        Block(p);
        p += 64;
        length -= 64;
    }
    if (length != 0) {
        std::memcpy(m_buffer, p, length);
        m_used = uint32_t(length);
    }
}

void CSha1::Final(uint8_t digest[kDigestSize])
{
    // Taken first, since the Update below adds the padding to m_length.
    const uint64_t bits = m_length * 8;
    // The longest padding comes at m_used 56: 64 bytes plus the 8-byte count, 72 in all. With 3
    // bytes pending it is 53 plus 8, filling one block.
    uint8_t pad[72];
    std::memset(pad, 0, sizeof pad);
    pad[0] = 0x80;
    // Pad to 56 mod 64, then the 64-bit big-endian bit count.
    size_t padLength = (m_used < 56) ? 56 - m_used : 120 - m_used;
    for (int i = 0; i < 8; ++i)
        pad[padLength + i] = uint8_t(bits >> (56 - 8 * i));
    // Ends on a block boundary, so nothing stays pending and m_state is the digest.
    Update(pad, padLength + 8);
    for (int i = 0; i < 5; ++i)
        StoreBe32(digest + 4 * i, m_state[i]);
    Reset();
}

void CSha1::Hash(const void *data, size_t length, uint8_t digest[kDigestSize])
{
    CSha1 sha;
    sha.Update(data, length);
    sha.Final(digest);
}

}  // namespace quillon

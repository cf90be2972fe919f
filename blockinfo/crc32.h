#pragma once
// CRC-32 of IEEE 802.3: reflected polynomial 0xEDB88320 (0x04C11DB7 unreflected),
// initial value 0xFFFFFFFF, final XOR 0xFFFFFFFF. CRC-32("123456789") = 0xCBF43926.
#include <cstdint>

namespace quillon {

class CCrc32 {
public:
    // Builds the byte-wise table (cheap: 2048 shift steps).
    CCrc32();

    // CRC-32 of length bytes at data; 0 when data is null or length is 0.
    // Uses carry-less multiplication when the CPU has it, otherwise a
    // slicing-by-16 table; every path gives the same value as ComputeBytewise.
    uint32_t Compute(const void *data, uint32_t length) const;

    // The plain one-table, one-byte-at-a-time form. Reference for the fast paths.
    uint32_t ComputeBytewise(const void *data, uint32_t length) const;

    // Entry i of the byte-wise table.
    uint32_t TableEntry(uint8_t i) const { return m_table[i]; }

private:
    uint32_t m_table[256];
};

namespace crc32_detail {
// Continue a running (non-inverted) CRC state over bytes. Exposed for tests of
// each path; callers use CCrc32::Compute.
uint32_t UpdateSliced(uint32_t state, const uint8_t *p, uint32_t length);
// Carry-less-multiply folding; requires CpuHasClmul(). Any length.
uint32_t UpdateClmul(uint32_t state, const uint8_t *p, uint32_t length);
bool CpuHasClmul();
}  // namespace crc32_detail

}  // namespace quillon

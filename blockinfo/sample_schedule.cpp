#include "blockinfo/sample_schedule.h"

namespace quillon {

namespace {

uint32_t Min(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// Samples of sampleLength bytes every stride bytes from offset 0, the last one cut
// at the end. Computed in 64 bits so that a stride near the top of the range
// cannot wrap around and restart the schedule.
bool Strided(uint32_t size, uint32_t previous, uint32_t stride, uint32_t sampleLength, uint32_t &offset,
             uint32_t &length)
{
    uint64_t next = 0;
    if (previous != kNoPreviousSample)
        next = uint64_t(previous) + stride;
    if (next >= size)
        return false;
    offset = uint32_t(next);
    length = Min(size - offset, sampleLength);
    return true;
}

}  // namespace

bool NextSample(uint32_t size, uint32_t previous, uint32_t &offset, uint32_t &length)
{
    const bool first = previous == kNoPreviousSample;
    if (!first && previous >= size)
        return false;

    if (size <= 0x8000u) {
        if (!first)
            return false;
        offset = 0;
        length = size;
        return true;
    }
    if (size <= 0x10000u) {
        if (first) {
            offset = 0;
            length = 16384;
            return true;
        }
        if (previous != 0)
            return false;
        offset = 32768;
        length = Min(size - 32768, 16384);
        return true;
    }
    if (size <= 0x20000u)
        return Strided(size, previous, 32768, 8192, offset, length);
    if (size <= 0x40000u)
        return Strided(size, previous, 32768, 4096, offset, length);
    if (size <= 0x80000u)
        return Strided(size, previous, 32768, 2048, offset, length);
    if (size <= 0x400000u) {
        if (first) {
            offset = 15872;
            length = 512;
            return true;
        }
        if (size - previous <= 512)
            return false;
        uint32_t next = previous + 16384;
        if (next + 512 >= size)
            next = size - 512;
        offset = next;
        length = 512;
        return true;
    }
    return Strided(size, previous, size >> 4, 2048, offset, length);
}

}  // namespace quillon

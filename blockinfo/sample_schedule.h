#pragma once
// The sample schedule of the sampled content hash: which byte ranges of a
// content of a given size are hashed.
//
//   size <= 32 KiB          (0, size)
//   32 KiB < size <= 64 KiB  (0, 16384), (32768, min(size - 32768, 16384))
//   64 KiB < size <= 512 KiB a sample every 32 KiB from 0, of 8192 (<= 128 KiB),
//                            4096 (<= 256 KiB) or 2048 bytes, cut at the end
//   512 KiB < size <= 4 MiB  512 bytes at 15872 and every 16 KiB after; a sample
//                            that would reach the end becomes the last 512 bytes
//   size > 4 MiB             2048 bytes every size / 16 bytes from 0, cut at the end
#include <cstdint>

namespace quillon {

const uint32_t kNoPreviousSample = 0xFFFFFFFFu;

// Given the content size and the offset of the previous sample (kNoPreviousSample
// before the first), yields the next sample and returns true, or returns false
// when there is none. previous must be kNoPreviousSample or an offset this
// function produced for the same size; any other value at or beyond size ends
// the schedule. Every sample lies inside [0, size) and is at most 32768 bytes.
bool NextSample(uint32_t size, uint32_t previous, uint32_t &offset, uint32_t &length);

}  // namespace quillon

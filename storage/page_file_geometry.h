#pragma once
// Geometry of a page file: its size for the free space of its drive, its slot
// count and slot offsets, and the structural checks that every header and slot
// offset read from disk must pass before it is used.
#include <cstdint>

#include "storage/page_file_layout.h"

namespace quillon {

// Size of a new page file for F free bytes: 1 GiB above 2 GiB, F / 2 above 1 GiB,
// F * 0.2 above 200 MiB, 20 MiB above 20 MiB, else 0 (no page file possible).
uint32_t PageFileSizeForFreeBytes(uint64_t freeBytes);

// (size - 4 MiB) / slot size; 0 for a file too small to hold one slot and the
// index area.
uint32_t SlotCountForFileSize(uint32_t fileSize);

// File offset of slot k.
constexpr uint32_t SlotOffset(uint32_t k)
{
    return kFirstSlotOffset + k * kSlotSize;
}

// True when the header's fields agree with each other: magic, lengths, slot size,
// a file size with at least one slot, the slot count that size gives, version at
// least 1, at most 441 records and an index start that matches the record count
// (0 or the file size when there is no record). The CRC is not looked at.
bool HeaderLayoutValid(const PageFileHeader &h);

// True when offset is the start of one of the header's slots.
bool IsSlotStart(const PageFileHeader &h, uint32_t offset);

// Bytes of the index area in use, file size - index start; 0 when there is no
// record. Only meaningful for a header that passed HeaderLayoutValid.
uint32_t IndexBytesInUse(const PageFileHeader &h);

}  // namespace quillon

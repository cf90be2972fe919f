#pragma once
// Integrity checks of page file bytes read from disk: the header's CRC and the
// complete header check used when a page file is loaded.
#include <cstdint>

#include "storage/page_file_layout.h"

namespace quillon {

// CRC-32 of header bytes 8..1835, the value the header's CRC field must hold.
uint32_t PageFileHeaderCrc(const uint8_t raw[kPageFileHeaderSize]);

// True when the 1836 header bytes have the magic ".PFS", a CRC field equal to
// PageFileHeaderCrc, version 1 or later and fields that agree with each other
// (HeaderLayoutValid). A header whose first store never happened (CRC 0) fails.
bool PageFileHeaderValid(const uint8_t raw[kPageFileHeaderSize]);

}  // namespace quillon

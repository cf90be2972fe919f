#pragma once
// Reads and writes of a page file's handle at an offset.
//
// Each seeks the handle and then reads or writes at its position. Under Wine a
// ReadFile or WriteFile given its offset in an OVERLAPPED makes a round trip to
// the server on every call (about 80 µs on these machines), while the seek and
// a call without an offset make none; on Windows both forms cost the same. The
// position belongs to the handle, so position is held from the seek to the end
// of the call.
#include <windows.h>

#include <cstdint>

#include "threads/lock.h"

namespace quillon {

// True when all length bytes were read, or written.
bool ReadAt(HANDLE file, CLock &position, uint32_t offset, void *destination, uint32_t length);
bool WriteAt(HANDLE file, CLock &position, uint32_t offset, const void *source, uint32_t length);

}  // namespace quillon

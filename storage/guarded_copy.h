#pragma once
// Copying to or from a mapped view of the page file when the system may be
// unable to provide a page of it: a page of a sparse file that a full drive has
// no room for, or one that cannot be read. Touching such a page raises an
// exception that would end the host process; here it ends the copy instead.
#include <cstddef>

namespace quillon {

// Copies length bytes from source to destination; view and viewLength are the
// mapped bytes that one of them lies in. False when a page of the view could
// not be provided (the copy stopped part way).
bool GuardedCopy(void *destination, const void *source, size_t length, const void *view, size_t viewLength);

}  // namespace quillon

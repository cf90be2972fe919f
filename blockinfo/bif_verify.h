#pragma once
// Which check decides whether a block-info body is intact.
#include <cstdint>

namespace quillon {

// A computed body hash decides alone: the body is intact exactly when it matches
// (the CRC is then irrelevant). Only when no hash could be computed does the body
// CRC decide: the stored body CRC must equal the computed one (and expectedCrc,
// when that is not 0). With neither a hash nor a stored CRC nothing vouches for
// the body, and it is refused.
bool BifBodyVerified(bool hashComputed, bool hashMatches, uint32_t storedCrc, uint32_t expectedCrc,
                     uint32_t computedCrc);

}  // namespace quillon

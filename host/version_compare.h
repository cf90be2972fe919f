#pragma once
// Comparison of dotted version texts such as "2.1.0.12".

namespace quillon {

// True when a is strictly newer than b. Each text is split at "." and its first
// four parts are read as decimal numbers (leading digits; none gives 0); missing
// parts are 0. Parts are compared first to fourth; a null text reads as "".
bool CompareVersions(const char *a, const char *b);

}  // namespace quillon

#pragma once
// A generated media file for demo runs: deterministic bytes written to disk a
// megabyte at a time, so that the whole file is never held in memory.
#include <cstdint>
#include <string>

namespace demo {

// Creates path with size bytes; false (with a reason) when it cannot be written.
bool GenerateMediaFile(const std::string &path, uint32_t size, uint32_t seed, std::string *error);

}  // namespace demo

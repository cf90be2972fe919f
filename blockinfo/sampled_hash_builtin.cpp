// Builds without a system hash provider (the native test and fuzz build): the
// sampled hash always uses the built-in SHA-1.
#include "blockinfo/sampled_hash.h"

namespace quillon {

bool ComputeSampledHash(uint32_t size, CSampleSource &source, std::string &out)
{
    return ComputeSampledHashBuiltin(size, source, out);
}

bool ComputeBufferHash(const void *data, uint32_t size, std::string &out)
{
    return ComputeBufferHashBuiltin(data, size, out);
}

}  // namespace quillon

#pragma once
// How the parts of the file access manager reach its block-manager table: the
// block manager of a content ID (exact text), or empty.
#include <functional>
#include <memory>
#include <string>

namespace quillon {

class CBlockManager;

using BlockManagerLookup = std::function<std::shared_ptr<CBlockManager>(const std::string &contentId)>;

}  // namespace quillon

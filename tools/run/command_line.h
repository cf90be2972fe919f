#pragma once
// The command line of the program quillon-run starts.
#include <string>
#include <vector>

namespace quillonrun {

// One argument quoted as the C runtime's parser takes it back: in double
// quotes when it is empty or holds a space, tab or quote; backslashes before a
// quote (or the closing quote) doubled, the quote itself escaped.
std::string QuoteArgument(const std::string &arg);

// program and args, each quoted, with every "{}" inside an argument replaced
// by replacement.
std::string BuildCommandLine(const std::string &program, const std::vector<std::string> &args,
                             const std::string &replacement);

}  // namespace quillonrun

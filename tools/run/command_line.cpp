/*
 * Builds one command-line string from a program and its arguments, replacing placeholders in an
 * argument before quoting it, so a replacement that holds spaces still arrives as one argument.
 */
#include "command_line.h"

namespace quillonrun {

std::string QuoteArgument(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A quote after n held-back backslashes takes 2n + 1 of them: one becomes three.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string BuildCommandLine(const std::string &program, const std::vector<std::string> &args,
                             const std::string &replacement)
{
    std::string line = QuoteArgument(program);
    for (std::string arg : args) {
        // The search resumes after the inserted text, so a replacement that itself holds "{}"
        // cannot loop forever.
        for (size_t at = arg.find("{}"); at != std::string::npos; at = arg.find("{}", at + replacement.size()))
            arg.replace(at, 2, replacement);
        line += ' ';
        line += QuoteArgument(arg);
    }
    return line;
}

}  // namespace quillonrun

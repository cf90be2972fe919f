#pragma once
// The timeline picture of a demo run, as a plain SVG file: the play position
// and the stored blocks over time, with the reads that waited marked.
#include <string>

#include "timeline.h"

namespace demo {

// The SVG text of a timeline.
std::string SvgReport(const Timeline &t);
// Writes it to path; false (with a reason) when the file cannot be written.
bool WriteSvgReport(const std::string &path, const Timeline &t, std::string *error);

}  // namespace demo

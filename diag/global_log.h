#pragma once
// The global log ("GloableVer"): time-stamped lines in "<exe dir>\<name>.log",
// written only while the global log switch is on. Nothing in the library turns
// it on; it exists for builds and tests that want the construction trail.
#include <string>

namespace quillon {

// The host executable's directory with its trailing backslash. False (out left
// as it was) when the executable's path has no backslash.
bool GetExeDirectory(std::string &out);

void WriteGlobalLog(const char *name, const char *format, ...);

// Off (0) from load to unload unless a test sets it.
void SetGlobalLogSwitch(unsigned long value);

}  // namespace quillon

#pragma once
// Helper processes of the fault and stress tests: starting fault_worker.exe in
// the same Wine prefix, ending it, and names of objects shared with it.
#include <windows.h>

#include <string>
#include <vector>

namespace quillon {
namespace test {

// Starts fault_worker.exe (next to the test program) with the arguments; null on failure.
HANDLE SpawnWorker(const std::string &arguments);

// Waits up to limit ms for the process to end and returns its exit code; a
// process still running then is ended and 0xDEAD returned. Closes the handle.
DWORD FinishWorker(HANDLE process, DWORD limit);

// Runs a worker to its end (up to limit ms) and returns its exit code.
DWORD RunWorker(const std::string &arguments, DWORD limit);

// A name for a named object that no other test run uses.
std::string UniqueName(const std::string &what);

// Lines of a text file (empty when it cannot be read).
std::vector<std::string> ReadLines(const std::string &path);

}  // namespace test
}  // namespace quillon

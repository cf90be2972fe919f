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

// The Linux path of a Windows path, through Wine's own conversion; empty when
// the program does not run under Wine.
std::string UnixPath(const std::string &windowsPath);

// Runs a Linux program (Wine starts it outside Windows), as a user or another
// program on the machine would, and waits up to limit ms for `done` to hold.
// False when it could not be started or `done` never held.
bool RunUnixProgram(const std::string &commandLine, bool (*done)(const std::string &), const std::string &arg,
                    DWORD limit);

bool PathMissing(const std::string &windowsPath);
bool PathPresent(const std::string &windowsPath);

}  // namespace test
}  // namespace quillon

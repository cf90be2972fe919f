#pragma once
// Helper processes of the fault and stress tests: starting fault_worker.exe in
// the same Wine prefix, ending it, and names of objects shared with it.
#include <windows.h>

#include <string>
#include <vector>

#include "storage_test_support.h"

namespace quillon {
namespace test {

// Starts fault_worker.exe of the directory (by default the test program's own)
// with the arguments; null on failure.
HANDLE SpawnWorker(const std::string &arguments, const std::string &directory = ProgramDir());

// The program directory of the build of the other kind (the 64-bit build for a
// 32-bit test program and the other way round), beside this one as
// scripts/win-build.sh lays them out: build/win/bin and build/win64/bin.
std::string PeerProgramDir();

// True when the process runs as the other kind than this one (one of them is a
// 32-bit process under the 64-bit system, the other is not).
bool OfTheOtherKind(HANDLE process);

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

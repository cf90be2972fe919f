/*
 * Starts fault_worker.exe as a separate process and turns its end into an exit code, so a test can
 * contend with, or kill, a real second process. The handle from SpawnWorker passes to
 * FinishWorker, which closes it; RunWorker chains the two. For Linux programs RunUnixProgram polls
 * a condition such as PathMissing instead of an exit code.
 */
#include "process_support.h"

#include <fstream>

#include "storage_test_support.h"

namespace quillon {
namespace test {

HANDLE SpawnWorker(const std::string &arguments, const std::string &directory)
{
    std::string command = "\"" + directory + "\\fault_worker.exe\" " + arguments;
    // CreateProcessA may write into the command line, so it gets a writable copy with its own
    // terminating zero.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

std::string PeerProgramDir()
{
    return ProgramDir() + (sizeof(void *) == 8 ? "\\..\\..\\win\\bin" : "\\..\\..\\win64\\bin");
}

bool OfTheOtherKind(HANDLE process)
{
    // On a 64-bit system a 32-bit process reports TRUE and a 64-bit one FALSE, so unequal flags
    // mean different kinds; a failed query gives false.
    BOOL self = FALSE, other = FALSE;
    return IsWow64Process(GetCurrentProcess(), &self) && IsWow64Process(process, &other) && self != other;
}

DWORD FinishWorker(HANDLE process, DWORD limit)
{
    // A failed start gives the same code as a timeout, so RunWorker can pass the handle on
    // unchecked.
    if (!process)
        return 0xDEAD;
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(process, limit) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    else {
        TerminateProcess(process, 0xDEAD);
        // TerminateProcess only begins the ending; this wait gives the worker time to be gone
        // before the test goes on.
        WaitForSingleObject(process, 10000);
    }
    CloseHandle(process);
    return code;
}

DWORD RunWorker(const std::string &arguments, DWORD limit)
{
    return FinishWorker(SpawnWorker(arguments), limit);
}

std::string UniqueName(const std::string &what)
{
    static LONG counter = 0;
    // The process id separates concurrent runs, the counter separates calls within one:
    // held_1234_1, then held_1234_2.
    return "Local\\quillon_faults_" + what + "_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(InterlockedIncrement(&counter));
}

std::vector<std::string> ReadLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path.c_str());
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::string UnixPath(const std::string &windowsPath)
{
    using Convert = char *(__cdecl *)(const wchar_t *);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        return std::string();
    // Widens char by char, which is right for ASCII paths only.
    std::wstring wide(windowsPath.begin(), windowsPath.end());
    char *unix = convert(wide.c_str());
    if (!unix)
        return std::string();
    std::string path(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

bool PathMissing(const std::string &windowsPath)
{
    return GetFileAttributesA(windowsPath.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool PathPresent(const std::string &windowsPath)
{
    return !PathMissing(windowsPath);
}

bool RunUnixProgram(const std::string &commandLine, bool (*done)(const std::string &), const std::string &arg,
                    DWORD limit)
{
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // The handle of a Linux program does not tell when it ends: watch its effect.
    const DWORD start = GetTickCount();
    bool ok = done(arg);
    // Unsigned subtraction survives a wrap of the tick count: start 0xFFFFFFF0 and now 0x10 give
    // 32 ms.
    while (!ok && GetTickCount() - start < limit) {
        WaitForSingleObject(pi.hProcess, 20);
        ok = done(arg);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return ok;
}

}  // namespace test
}  // namespace quillon

#include "process_support.h"

#include <fstream>

#include "storage_test_support.h"

namespace quillon {
namespace test {

HANDLE SpawnWorker(const std::string &arguments)
{
    std::string command = "\"" + ProgramDir() + "\\fault_worker.exe\" " + arguments;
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

DWORD FinishWorker(HANDLE process, DWORD limit)
{
    if (!process)
        return 0xDEAD;
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(process, limit) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    else {
        TerminateProcess(process, 0xDEAD);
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

}  // namespace test
}  // namespace quillon

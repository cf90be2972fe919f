#pragma once
// Runs a program of this build as a child process and collects what it writes
// to stdout and stderr (one pipe for both, or stderr apart when asked), with a
// time limit.
#include <windows.h>

#include <string>

namespace runtest {

struct Captured {
    bool started = false;
    bool finished = false;  // false: killed at the time limit
    DWORD exitCode = 0;
    std::string output;  // stdout, and stderr unless separated
    std::string errors;  // stderr, when separated
};

namespace detail {

// Appends what the pipe holds now; false when it held nothing.
inline bool DrainAvailable(HANDLE pipe, std::string &to)
{
    if (pipe == nullptr)
        return false;
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0)
        return false;
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0)
        return false;
    to.append(buffer, got);
    return true;
}

}  // namespace detail

// separateErrors: stderr goes to Captured::errors instead of output.
inline Captured RunCapture(const std::string &commandLine, DWORD limitMs, bool separateErrors = false)
{
    Captured c;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return c;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    if (separateErrors) {
        if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
            CloseHandle(readEnd);
            CloseHandle(writeEnd);
            return c;
        }
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = separateErrors ? errWrite : writeEnd;
    PROCESS_INFORMATION pi = {};
    std::string line = commandLine;
    c.started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
    // The child's copies keep the pipes open while it runs.
    CloseHandle(writeEnd);
    if (errWrite)
        CloseHandle(errWrite);
    if (!c.started) {
        CloseHandle(readEnd);
        if (errRead)
            CloseHandle(errRead);
        return c;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        const bool gotOutput = detail::DrainAvailable(readEnd, c.output);
        const bool gotErrors = detail::DrainAvailable(errRead, c.errors);
        if (gotOutput || gotErrors)
            continue;
        if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) {
            // Drain what is left; the pipes break when every writer has gone.
            while (detail::DrainAvailable(readEnd, c.output) || detail::DrainAvailable(errRead, c.errors)) {
            }
            c.finished = true;
            break;
        }
        if (GetTickCount() - start > limitMs) {
            TerminateProcess(pi.hProcess, 255);
            WaitForSingleObject(pi.hProcess, 10000);
            break;
        }
    }
    GetExitCodeProcess(pi.hProcess, &c.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(readEnd);
    if (errRead)
        CloseHandle(errRead);
    return c;
}

// The text after prefix on the first line that starts with it ("" when none).
inline std::string LineAfter(const std::string &output, const std::string &prefix)
{
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
        at = end + 1;
    }
    return std::string();
}

}  // namespace runtest

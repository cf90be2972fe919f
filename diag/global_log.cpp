/*
 * Appends time-stamped lines to a named log beside the host executable while a process-wide switch
 * is nonzero. WriteGlobalLog formats the text, builds the path with GetExeDirectory, then opens,
 * extends and closes the file on each call.
 */
#include "diag/global_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>

#include "diag/bounded_format.h"

namespace quillon {

namespace {
volatile unsigned long g_globalLogSwitch = 0;
}

void SetGlobalLogSwitch(unsigned long value)
{
    g_globalLogSwitch = value;
}

bool GetExeDirectory(std::string &out)
{
    char path[MAX_PATH + 1] = {0};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n > MAX_PATH)
        return false;
    path[n] = '\0';
    const char *slash = std::strrchr(path, '\\');
    if (slash == nullptr)
        return false;
    // The count includes the backslash: "C:\app\host.exe" gives the 7 characters "C:\app\".
    out.assign(path, static_cast<size_t>(slash + 1 - path));
    return true;
}

void WriteGlobalLog(const char *name, const char *format, ...)
{
    if (g_globalLogSwitch == 0 || name == nullptr || format == nullptr)
        return;
    char text[4096];
    va_list args;
    va_start(args, format);
    FormatBoundedV(text, sizeof text, format, args);
    va_end(args);

    std::string dir;
    GetExeDirectory(dir);
    char path[512];
    FormatBounded(path, sizeof path, "%s%s.log", dir.c_str(), name);

    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[32];
    FormatBounded(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    char line[4096];
    size_t length = FormatBounded(line, sizeof line, "%s\t%s\r\n", stamp, text);
    // Stamp, tab and line end take 22 characters, so a text over 4073 is cut. At exactly 4073
    // nothing is lost, and the same line end is written again.
    if (length == sizeof line - 1) {
        // A cut line still ends the line.
        line[length - 2] = '\r';
        line[length - 1] = '\n';
    }

    // Share mode 0 makes a second open fail while this handle is open; that caller's line is
    // dropped.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    // OPEN_ALWAYS keeps the old contents but starts at offset 0, so without this seek earlier
    // lines would be overwritten.
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

}  // namespace quillon

#include "diag/file_log.h"

#include <cstdarg>

#include "diag/bounded_format.h"
#include "diag/global_log.h"
#include "diag/lock_order.h"

namespace quillon {

namespace {
// A leaf of the lock order: held only while a line is written.
class CsGuard {
public:
    explicit CsGuard(CRITICAL_SECTION &cs) : m_cs(cs)
    {
        LockOrderWillTake(&m_cs, kRankLeaf, "file log lock");
        EnterCriticalSection(&m_cs);
    }
    ~CsGuard()
    {
        LeaveCriticalSection(&m_cs);
        LockOrderReleased(&m_cs);
    }
    CsGuard(const CsGuard &) = delete;
    CsGuard &operator=(const CsGuard &) = delete;

private:
    CRITICAL_SECTION &m_cs;
};
}  // namespace

// Keeps the pointer, not a copy: the tag text must outlive the object.
CFileLog::CFileLog(const char *tag) : m_tag(tag)
{
    InitializeCriticalSection(&m_cs);
}

CFileLog::~CFileLog()
{
    DeleteCriticalSection(&m_cs);
}

void CFileLog::SetEnabled(bool enabled)
{
    CsGuard guard(m_cs);
    m_enabled = enabled;
    m_last.clear();
}

void CFileLog::Write(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    FormatBoundedV(text, sizeof text, format, args);
    va_end(args);
    char line[1100];
    // Never cut: the text has at most 1023 characters, and the line break adds 2.
    const size_t length = FormatBounded(line, sizeof line, "\r\n%s", text);

    CsGuard guard(m_cs);
    try {
        if (m_last == text)
            return;
        // Remembered even while the file is off, which is why SetEnabled clears it.
        m_last = text;
        OutputDebugStringA(line);
        std::string dir;
        if (!m_enabled || !GetExeDirectory(dir))
            return;
        char path[512];
        FormatBounded(path, sizeof path, "%s%s.log", dir.c_str(), m_tag);
        // The library's own calls are never redirected: this is the real file.
        HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
        CloseHandle(file);
    } catch (...) {
        // No memory for the copy or the path: the line is lost.
    }
}

}  // namespace quillon

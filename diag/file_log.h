#pragma once
// A log of its own for objects that outlive the file access manager (the page
// file set): lines go to an attached debugger always, and to
// "<exe dir>\<tag>.log" while switched on. A line equal to the one before it is
// dropped, so that a failure met on every retry is logged once.
#include <windows.h>

#include <string>

namespace quillon {

class CFileLog {
public:
    explicit CFileLog(const char *tag);
    ~CFileLog();
    CFileLog(const CFileLog &) = delete;
    CFileLog &operator=(const CFileLog &) = delete;

    // On or off for the file; the next line is written even when it repeats
    // the last one.
    void SetEnabled(bool enabled);
    bool Enabled() const { return m_enabled; }

    // Formats one line (bounded); never fails the caller.
    void Write(const char *format, ...);

private:
    const char *m_tag;
    volatile bool m_enabled = false;
    CRITICAL_SECTION m_cs;
    std::string m_last;  // under m_cs
};

}  // namespace quillon

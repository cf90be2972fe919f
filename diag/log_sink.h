#pragma once
// Where subsystems send their per-tag diagnostic lines. The file access manager
// is the process's sink; an object handed one must not use it once the manager
// is gone (the local scan's is cleared before a stop deletes the manager).
#include <cstdarg>

namespace quillon {

class CLogSink {
public:
    virtual ~CLogSink() = default;

    // Appends the formatted text to "<exe dir>\<tag>.log" when per-tag logs are
    // on. Never changes behaviour; a line that cannot be written is lost.
    void Log(const char *tag, const char *format, ...)
    {
        if (!LogEnabled())
            return;
        va_list args;
        va_start(args, format);
        LogV(tag, format, args);
        va_end(args);
    }

    // True when per-tag logs are switched on; tested before any formatting.
    virtual bool LogEnabled() const = 0;
    virtual void LogV(const char *tag, const char *format, va_list args) = 0;
};

}  // namespace quillon

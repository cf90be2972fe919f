#pragma once
// What a front of the file access manager returns for an inner Status or
// Result: the Win32 function's success value, or its failure value with the
// error as the thread's last error, as that function reports a failure.
#include <windows.h>

#include "diag/status.h"

namespace quillon {

inline BOOL ReportStatus(const Status &status)
{
    if (status.Ok())
        return TRUE;
    SetLastError(status.Error());
    return FALSE;
}

// The value of a result, or failure with the result's error as the thread's
// last error.
template <typename T> T ReportResult(const Result<T> &result, T failure)
{
    if (result.Ok())
        return result.Value();
    SetLastError(result.Error());
    return failure;
}

}  // namespace quillon

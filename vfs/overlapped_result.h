#pragma once
// Completes an OVERLAPPED of a read that the library served, as the system
// would: Internal holds the status, InternalHigh the bytes, and the caller's
// event is set, so that the real GetOverlappedResult gives the right answer.
#include <windows.h>

namespace quillon {

inline DWORD StatusForError(DWORD error)
{
    switch (error) {
    case 0:
        return 0;  // STATUS_SUCCESS
    case ERROR_HANDLE_EOF:
        return 0xC0000011;  // STATUS_END_OF_FILE
    case ERROR_OPERATION_ABORTED:
        return 0xC0000120;  // STATUS_CANCELLED
    case ERROR_TIMEOUT:
        return 0xC00000B5;  // STATUS_IO_TIMEOUT
    case ERROR_NOT_ENOUGH_MEMORY:
        return 0xC000009A;  // STATUS_INSUFFICIENT_RESOURCES
    default:
        return 0xC0000185;  // STATUS_IO_DEVICE_ERROR
    }
}

inline void CompleteOverlapped(OVERLAPPED *overlapped, BOOL succeeded, DWORD bytes, DWORD error)
{
    if (overlapped == nullptr)
        return;
    overlapped->Internal = succeeded ? 0 : StatusForError(error);
    overlapped->InternalHigh = succeeded ? bytes : 0;
    // The low bit of hEvent only asks the system not to queue a packet.
    HANDLE event = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(overlapped->hEvent) & ~ULONG_PTR(1));
    if (event != nullptr)
        SetEvent(event);
}

}  // namespace quillon

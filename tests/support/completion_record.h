#pragma once
// A completion routine for ReadFileEx and WriteFileEx that records what it was
// called with. It finds its record through OVERLAPPED.hEvent, which those calls
// leave to the caller.
#include <windows.h>

namespace testhost {

struct Completion {
    int calls = 0;
    DWORD error = 0xDEAD;
    DWORD bytes = 0xDEAD;
    OVERLAPPED *overlapped = nullptr;
};

inline VOID CALLBACK RecordCompletion(DWORD error, DWORD bytes, LPOVERLAPPED overlapped)
{
    Completion *c = static_cast<Completion *>(overlapped->hEvent);
    ++c->calls;
    c->error = error;
    c->bytes = bytes;
    c->overlapped = overlapped;
}

}  // namespace testhost

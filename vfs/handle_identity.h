#pragma once
// What a handle value names, so that a value the library remembers can be told
// from a later handle that the system gave the same value after the first was
// closed by a path the library did not see (ntdll's NtClose, an import slot
// read before the hooks went in).
#include <windows.h>

namespace quillon {

struct HandleIdentity {
    WCHAR type[16] = {};  // the object type's name ("File", "Event"), cut short
    ULONG volume = 0;     // for files: the volume's serial number
    ULONGLONG file = 0;   // for files: the file's index on its volume
    bool known = false;   // false when the value names nothing (closed)

    bool operator==(const HandleIdentity &o) const;
    bool operator!=(const HandleIdentity &o) const { return !(*this == o); }
};

// Asks the system itself (ntdll's exports, which no hook changes); a closed or
// invalid value gives an identity that is not known.
HandleIdentity IdentityOf(HANDLE h);

}  // namespace quillon

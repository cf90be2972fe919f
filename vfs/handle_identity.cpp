/*
 * Builds a comparable identity for a handle value by asking ntdll for the object's type name and,
 * for files, their index and volume serial number. IdentityOf starts from a zeroed HandleIdentity
 * and fills it query by query, so a query that fails leaves its field at zero. The ntdll entry
 * points are looked up once, on first use, and a missing export stays null and is checked before
 * the call.
 */
#include "vfs/handle_identity.h"

#include <cstring>

namespace quillon {

namespace {

struct CountedName {  // UNICODE_STRING
    USHORT length;
    USHORT maximumLength;
    PWSTR buffer;
};

typedef LONG(NTAPI *PFN_NtQueryObject)(HANDLE, ULONG, PVOID, ULONG, PULONG);
typedef LONG(NTAPI *PFN_NtQueryFile)(HANDLE, PVOID, PVOID, ULONG, ULONG);

constexpr ULONG kObjectTypeInformation = 2;
constexpr ULONG kFileInternalInformation = 6;
constexpr ULONG kFileFsVolumeInformation = 1;
constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);

FARPROC NtFunction(const char *name)
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
}

struct NtFunctions {
    PFN_NtQueryObject queryObject =
        reinterpret_cast<PFN_NtQueryObject>(reinterpret_cast<void *>(NtFunction("NtQueryObject")));
    PFN_NtQueryFile queryFile =
        reinterpret_cast<PFN_NtQueryFile>(reinterpret_cast<void *>(NtFunction("NtQueryInformationFile")));
    PFN_NtQueryFile queryVolume =
        reinterpret_cast<PFN_NtQueryFile>(reinterpret_cast<void *>(NtFunction("NtQueryVolumeInformationFile")));
};

const NtFunctions &Nt()
{
    static const NtFunctions functions;
    return functions;
}

}  // namespace

// Two unknown identities compare equal, so equality alone does not show that either handle is
// open. Comparing the whole type array works because the characters after the name stay zero.
bool HandleIdentity::operator==(const HandleIdentity &o) const
{
    return known == o.known && volume == o.volume && file == o.file && std::memcmp(type, o.type, sizeof type) == 0;
}

HandleIdentity IdentityOf(HANDLE h)
{
    HandleIdentity id;
    const NtFunctions &nt = Nt();
    if (nt.queryObject == nullptr)
        return id;
    // The type record: its counted name, then the name itself in the buffer.
    union {
        CountedName name;
        unsigned char bytes[512];
    } typeInfo;
    ULONG returned = 0;
    const LONG status = nt.queryObject(h, kObjectTypeInformation, &typeInfo, sizeof typeInfo, &returned);
    if (status < 0)
        return id;
    const CountedName &name = typeInfo.name;
    const unsigned char *end = typeInfo.bytes + sizeof typeInfo.bytes;
    const unsigned char *text = reinterpret_cast<const unsigned char *>(name.buffer);
    size_t chars = name.length / sizeof(WCHAR);
    if (text == nullptr || text < typeInfo.bytes || text > end || chars > static_cast<size_t>(end - text) / 2)
        chars = 0;  // a name outside the buffer is not read
    // At most 15 of the 16 characters are filled, which keeps a terminating zero.
    if (chars > sizeof id.type / sizeof id.type[0] - 1)
        chars = sizeof id.type / sizeof id.type[0] - 1;
    std::memcpy(id.type, text, chars * sizeof(WCHAR));
    id.known = true;

    // A handle that is not a file fails these queries and keeps zeros, so two events, for example,
    // have equal identities.
    if (nt.queryFile != nullptr && nt.queryVolume != nullptr) {
        ULONG_PTR io[2];  // IO_STATUS_BLOCK
        ULONGLONG index = 0;
        if (nt.queryFile(h, io, &index, sizeof index, kFileInternalInformation) >= 0)
            id.file = index;
        // Creation time (8), serial number (4), label length, flag, label.
        unsigned char volume[64];
        const LONG v = nt.queryVolume(h, io, volume, sizeof volume, kFileFsVolumeInformation);
        // A label too long for the 64 bytes gives this negative warning status, yet the fixed
        // fields before it, the serial number at offset 8 included, are filled in.
        if (v >= 0 || v == kBufferOverflow)
            std::memcpy(&id.volume, volume + 8, sizeof id.volume);
    }
    return id;
}

}  // namespace quillon

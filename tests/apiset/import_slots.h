#pragma once
// The import address table slots of a loaded module, read the way the loader
// laid them out: every by-name import of every import descriptor, with the
// slot's address and what it holds now. Name entries are of the process's own
// width (8 bytes with the ordinal flag in bit 63 in a 64-bit process).
#include <windows.h>
#include <imagehlp.h>

#include <string>
#include <vector>

namespace apiset {

struct ImportSlot {
    std::string dll;       // the descriptor's module name as written
    std::string function;  // the imported name
    void **slot;
    void *value;  // the slot's value when listed
};

inline std::vector<ImportSlot> ListImportSlots(HMODULE module)
{
    std::vector<ImportSlot> out;
    ULONG size = 0;
    auto *descriptor = static_cast<IMAGE_IMPORT_DESCRIPTOR *>(
        ImageDirectoryEntryToData(module, TRUE, IMAGE_DIRECTORY_ENTRY_IMPORT, &size));
    if (descriptor == nullptr)
        return out;
    auto *base = reinterpret_cast<char *>(module);
    for (; descriptor->Name != 0; ++descriptor) {
        // The name table; a module without one has only its (bound) slots.
        const DWORD names =
            descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
        auto *name = reinterpret_cast<IMAGE_THUNK_DATA *>(base + names);
        auto *slot = reinterpret_cast<void **>(base + descriptor->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + name->u1.AddressOfData);
            out.push_back({base + descriptor->Name, reinterpret_cast<const char *>(byName->Name), slot, *slot});
        }
    }
    return out;
}

}  // namespace apiset

#pragma once
// A test seam for running out of memory: while a RefusedMalloc lives, the C
// runtime's malloc, which every operator new of this program (the library's
// code linked in included) calls through the program's import table, refuses
// every request larger than its limit and passes the rest to the real one.
// (Wine honours neither a job's memory limit nor a commit limit, so a real
// shortage cannot be made to order.)
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace quillon {
namespace test {

namespace detail {

using MallocFunction = void *(__cdecl *)(size_t);

inline MallocFunction &RealMalloc()
{
    static MallocFunction real = nullptr;
    return real;
}

inline size_t &MallocLimit()
{
    static size_t limit = 0;
    return limit;
}

inline void *__cdecl MallocUpToTheLimit(size_t n)
{
    return n > MallocLimit() ? nullptr : RealMalloc()(n);
}

// The import slot of this program for msvcrt.dll's malloc; null if none.
inline void **MallocImportSlot()
{
    uint8_t *base = reinterpret_cast<uint8_t *>(GetModuleHandleA(nullptr));
    const IMAGE_NT_HEADERS *nt =
        reinterpret_cast<const IMAGE_NT_HEADERS *>(base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return nullptr;
    for (const IMAGE_IMPORT_DESCRIPTOR *d =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char *>(base + d->Name), "msvcrt.dll") != 0 || d->OriginalFirstThunk == 0)
            continue;
        const IMAGE_THUNK_DATA *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal))
                continue;
            const IMAGE_IMPORT_BY_NAME *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names[i].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), "malloc") == 0)
                return reinterpret_cast<void **>(&slots[i].u1.Function);
        }
    }
    return nullptr;
}

inline void WriteSlot(void **slot, void *value)
{
    DWORD old = 0;
    if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) {
        InterlockedExchangePointer(slot, value);
        VirtualProtect(slot, sizeof *slot, old, &old);
    }
}

}  // namespace detail

class RefusedMalloc {
public:
    // limit 0: every request is refused. A test checks Active(): without the
    // slot nothing is refused.
    explicit RefusedMalloc(size_t limit) : m_slot(detail::MallocImportSlot())
    {
        if (m_slot == nullptr)
            return;
        detail::MallocLimit() = limit;
        detail::RealMalloc() = reinterpret_cast<detail::MallocFunction>(*m_slot);
        detail::WriteSlot(m_slot, reinterpret_cast<void *>(&detail::MallocUpToTheLimit));
    }
    ~RefusedMalloc()
    {
        if (m_slot != nullptr)
            detail::WriteSlot(m_slot, reinterpret_cast<void *>(detail::RealMalloc()));
    }
    RefusedMalloc(const RefusedMalloc &) = delete;
    RefusedMalloc &operator=(const RefusedMalloc &) = delete;

    bool Active() const { return m_slot != nullptr; }

private:
    void **m_slot;
};

}  // namespace test
}  // namespace quillon

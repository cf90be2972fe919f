#pragma once
// While it lives, no heap buffer larger than kHole can be had; threads, small
// heap blocks and small views still find room.
//
// In a 32-bit process it leaves no free stretch of address space larger than
// kHole: everything is reserved, then every other kHole-sized region (in
// address order, so no two are adjacent) is given back.
//
// A 64-bit process has far too much address space for that (Wine keeps a byte
// of bookkeeping per reserved page, so reserving it all exhausts the machine's
// memory), and Wine honours neither a job's process memory limit nor a
// commit limit. There this is a test seam instead: the C runtime's malloc,
// which every operator new of this program (the library's code linked in
// included) calls through the program's import table, is swapped there for
// one that refuses more than kHole bytes and passes the rest to the real one.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quillon {
namespace test {

namespace detail {

using MallocFunction = void *(__cdecl *)(size_t);

inline MallocFunction &RealMalloc()
{
    static MallocFunction real = nullptr;
    return real;
}

inline void *__cdecl MallocUpToAHole(size_t n)
{
    return n > (SIZE_T(3) << 20) ? nullptr : RealMalloc()(n);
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
    for (const IMAGE_IMPORT_DESCRIPTOR *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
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

class AddressSpaceSqueeze {
public:
    static constexpr SIZE_T kHole = 3u << 20;

#ifdef _WIN64
    AddressSpaceSqueeze() : m_slot(detail::MallocImportSlot())
    {
        if (m_slot == nullptr)
            return;  // then the tests' own check of a large buffer fails
        detail::RealMalloc() = reinterpret_cast<detail::MallocFunction>(*m_slot);
        detail::WriteSlot(m_slot, reinterpret_cast<void *>(&detail::MallocUpToAHole));
    }
    ~AddressSpaceSqueeze()
    {
        if (m_slot)
            detail::WriteSlot(m_slot, reinterpret_cast<void *>(detail::RealMalloc()));
    }
#else
    AddressSpaceSqueeze()
    {
        m_regions.reserve(40000);  // room for every 64 KiB of 2 GiB and more: no growth below
        size_t holeSized = 0;
        for (SIZE_T size : {kHole, SIZE_T(1) << 20, SIZE_T(64) << 10}) {
            while (m_regions.size() < m_regions.capacity()) {
                void *p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
                if (!p)
                    break;
                m_regions.push_back(p);
            }
            if (size == kHole)
                holeSized = m_regions.size();
        }
        std::sort(m_regions.begin(), m_regions.begin() + holeSized);
        for (size_t k = 0; k < holeSized; k += 2) {
            VirtualFree(m_regions[k], 0, MEM_RELEASE);
            m_regions[k] = nullptr;
        }
    }
    ~AddressSpaceSqueeze()
    {
        for (void *p : m_regions)
            if (p)
                VirtualFree(p, 0, MEM_RELEASE);
    }
#endif
    AddressSpaceSqueeze(const AddressSpaceSqueeze &) = delete;
    AddressSpaceSqueeze &operator=(const AddressSpaceSqueeze &) = delete;

private:
#ifdef _WIN64
    void **m_slot;
#else
    std::vector<void *> m_regions;
#endif
};

}  // namespace test
}  // namespace quillon

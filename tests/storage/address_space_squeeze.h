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
// commit limit. There it is the malloc seam of refused_malloc.h instead,
// refusing more than kHole bytes.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../support/refused_malloc.h"

namespace quillon {
namespace test {

class AddressSpaceSqueeze {
public:
    static constexpr SIZE_T kHole = 3u << 20;

#ifdef _WIN64
    // Without the slot nothing is refused; then the tests' own check of a
    // large buffer fails.
    AddressSpaceSqueeze() : m_refused(kHole) { }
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
    RefusedMalloc m_refused;
#else
    std::vector<void *> m_regions;
#endif
};

}  // namespace test
}  // namespace quillon

#pragma once
// Leaves the process no free stretch of address space larger than kHole while
// it lives: everything is reserved, then every other kHole-sized region (in
// address order, so no two are adjacent) is given back. Threads, small heap
// blocks and small views still find room; a buffer larger than kHole does not.
#include <windows.h>

#include <algorithm>
#include <vector>

namespace quillon {
namespace test {

class AddressSpaceSqueeze {
public:
    static constexpr SIZE_T kHole = 3u << 20;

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
    AddressSpaceSqueeze(const AddressSpaceSqueeze &) = delete;
    AddressSpaceSqueeze &operator=(const AddressSpaceSqueeze &) = delete;

private:
    std::vector<void *> m_regions;
};

}  // namespace test
}  // namespace quillon

#include "intercept/module_patch.h"

#include <cstring>

#include "intercept/pe_imports.h"
#include "intercept/slot_match.h"

namespace quillon {

namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kExecutable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool IsReadable(const MEMORY_BASIC_INFORMATION &info)
{
    return info.State == MEM_COMMIT && (info.Protect & kReadable) != 0 &&
           (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// Reads process memory after checking with VirtualQuery that every byte is
// committed and readable: an address from a slot may point anywhere.
class CLiveMemory : public CMemoryReader {
public:
    bool Read(uint64_t address, void *out, size_t n) const override
    {
        if (address > UINTPTR_MAX || UINTPTR_MAX - address < n)
            return false;
        const uintptr_t end = static_cast<uintptr_t>(address) + n;
        for (uintptr_t at = address; at < end;) {
            MEMORY_BASIC_INFORMATION info;
            if (VirtualQuery(reinterpret_cast<void *>(at), &info, sizeof info) != sizeof info || !IsReadable(info))
                return false;
            at = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        }
        memcpy(out, reinterpret_cast<const void *>(static_cast<uintptr_t>(address)), n);
        return true;
    }
};

// Bytes from the module's base that belong to its allocation and are readable,
// region after region. The walker bounds everything by this and SizeOfImage.
size_t ReadableImageSize(HMODULE module)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(module);
    size_t size = 0;
    for (;;) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<void *>(base + size), &info, sizeof info) != sizeof info ||
            info.AllocationBase != module || !IsReadable(info))
            break;
        const uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (end <= base + size)
            break;
        size = end - base;
    }
    return size;
}

// Writes value over the target.size bytes at target.location, which hold
// target.current.
// A page without write access is switched for the write only: execute rights are
// kept (PAGE_EXECUTE_READWRITE) and the exact previous protection is restored.
// An aligned slot (4 bytes in a 32-bit process, 8 in a 64-bit one) is replaced
// by one atomic compare-exchange, so a thread calling through it reaches either
// the old or the new function. Failures leave the slot.
bool WriteSlot(const CSlotTarget &target, uint64_t value)
{
    const uint32_t size = target.size;
    if (size != 4 && size != sizeof(void *))
        return false;
    void *at = reinterpret_cast<void *>(static_cast<uintptr_t>(target.location));
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(at, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT ||
        (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
        return false;
    // The bytes must share one protection, or restoring it would be wrong.
    if (static_cast<uintptr_t>(target.location) + size >
        reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize)
        return false;

    HANDLE process = GetCurrentProcess();
    DWORD previous = 0;
    const bool switched = (info.Protect & kWritable) == 0;
    if (switched) {
        const DWORD writable = (info.Protect & kExecutable) != 0 ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
        if (!VirtualProtectEx(process, at, size, writable, &previous))
            return false;
    }
    bool written;
    if ((target.location & (size - 1)) != 0) {
        // Only a stub's immediate can be unaligned.
        const uint32_t value32 = static_cast<uint32_t>(value);
        SIZE_T count = 0;
        written = size == 4 && WriteProcessMemory(process, at, &value32, 4, &count) && count == 4;
    } else if (size == sizeof(void *)) {
        void *const current = reinterpret_cast<void *>(static_cast<uintptr_t>(target.current));
        written = InterlockedCompareExchangePointer(static_cast<PVOID volatile *>(at),
                                                    reinterpret_cast<void *>(static_cast<uintptr_t>(value)),
                                                    current) == current;
    } else {
        written = InterlockedCompareExchange(static_cast<LONG volatile *>(at), static_cast<LONG>(value),
                                             static_cast<LONG>(target.current)) == static_cast<LONG>(target.current);
    }
    if (target.inStub)
        FlushInstructionCache(process, at, size);
    if (switched) {
        DWORD ignored = 0;
        VirtualProtectEx(process, at, size, previous, &ignored);
    }
    return written;
}

uint64_t AddressOf(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// The slot of `size` bytes at p, read once.
uint64_t ReadLiveSlot(const uint8_t *p, uint32_t size)
{
    if (size == 8)
        return *reinterpret_cast<const volatile uint64_t *>(p);
    return *reinterpret_cast<const volatile uint32_t *>(p);
}

}  // namespace

void *FollowLivePushStub(void *address, uint64_t maxApplicationAddress)
{
    CLiveMemory memory;
    return reinterpret_cast<void *>(
        static_cast<uintptr_t>(FollowPushStub(AddressOf(address), maxApplicationAddress, memory)));
}

void PatchModuleLocked(const char *moduleName, const CSlotRewrite &rewrite, HMODULE target,
                       uint64_t maxApplicationAddress)
{
    if (moduleName == nullptr || target == nullptr || rewrite.from == nullptr || rewrite.to == nullptr)
        return;
    CPeImportWalker walker;
    const uint8_t *image = reinterpret_cast<const uint8_t *>(target);
    // Only images of this process's own format: their slots hold its addresses.
    if (!walker.Open(image, ReadableImageSize(target), AddressOf(target)) || walker.SlotSize() != sizeof(void *))
        return;

    CLiveMemory memory;
    CPeImportTable table;
    while (walker.Next(&table)) {
        const ImportNameMatch match = ClassifyImportName(moduleName, table.dllName);
        if (match == ImportNameMatch::None)
            continue;
        uint64_t wanted[2] = {AddressOf(rewrite.from), 0};
        size_t wantedCount = 1;
        void *to = rewrite.to;
        if (match == ImportNameMatch::System) {
            if (rewrite.fromSystem != nullptr)
                wanted[wantedCount++] = AddressOf(rewrite.fromSystem);
            if (rewrite.toSystem != nullptr)
                to = rewrite.toSystem;
        }
        for (uint32_t i = 0; i < table.slotCount; ++i) {
            const uint8_t *at = image + table.iatRva + static_cast<size_t>(i) * table.slotSize;
            const uint64_t value = ReadLiveSlot(at, table.slotSize);
            CSlotTarget slot;
            if (MatchImportSlot(AddressOf(at), table.slotSize, value, wanted, wantedCount, maxApplicationAddress,
                                memory, &slot)) {
                WriteSlot(slot, AddressOf(to));
                break;  // one slot per table
            }
        }
    }
}

}  // namespace quillon

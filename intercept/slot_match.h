#pragma once
// Decides which bytes of memory to rewrite for one import slot. A slot refers
// to a function either directly (it holds the function's address) or through a
// push stub: a slot value above the highest application address that points at
// the byte 0x68 (push imm32) names a stub whose 32-bit immediate is the address
// the call reaches. Push stubs exist only at 32-bit addresses: on x86-64 an
// imm32 push is sign-extended and cannot name a function of the process, and
// nothing above the highest application address is readable from user mode, so
// in a 64-bit process only direct slots match. Addresses are 64-bit values;
// memory is read only through the reader, so the rule is tested on synthetic
// memory.
#include <cstddef>
#include <cstdint>

namespace quillon {

class CMemoryReader {
public:
    virtual ~CMemoryReader() = default;
    // Copies n bytes at address into out; false when any of them is not readable.
    virtual bool Read(uint64_t address, void *out, size_t n) const = 0;
};

// Where a matching slot is rewritten, and the value found there.
struct CSlotTarget {
    uint64_t location;  // the slot itself, or the immediate inside the stub
    uint64_t current;   // one of the wanted addresses
    uint32_t size;      // bytes at location: the slot's size, or 4 in a stub
    bool inStub;
};

constexpr uint8_t kPushImm32Opcode = 0x68;

// The slot at slotAddress, slotSize (4 or 8) bytes wide, holds slotValue.
// Matches when slotValue, or the immediate of the push stub it points at, is one
// of wanted[0..count) (0 never matches).
bool MatchImportSlot(uint64_t slotAddress, uint32_t slotSize, uint64_t slotValue, const uint64_t *wanted, size_t count,
                     uint64_t maxApplicationAddress, const CMemoryReader &memory, CSlotTarget *target);

// The address a push stub at `address` pushes, when `address` lies above the
// highest application address and holds one; otherwise `address` itself.
uint64_t FollowPushStub(uint64_t address, uint64_t maxApplicationAddress, const CMemoryReader &memory);

}  // namespace quillon

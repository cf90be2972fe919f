#pragma once
// Decides which 4 bytes of memory to rewrite for one import slot. A slot refers
// to a function either directly (it holds the function's address) or through a
// push stub: a slot value above the highest application address that points at
// the byte 0x68 (push imm32) names a stub whose 32-bit immediate is the address
// the call reaches. Addresses are 32-bit values; memory is read only through the
// reader, so the rule is tested on synthetic memory.
#include <cstddef>
#include <cstdint>

namespace quillon {

class CMemoryReader {
public:
    virtual ~CMemoryReader() = default;
    // Copies n bytes at address into out; false when any of them is not readable.
    virtual bool Read(uint32_t address, void *out, size_t n) const = 0;
};

// Where a matching slot is rewritten, and the value found there.
struct CSlotTarget {
    uint32_t location;  // the slot itself, or the immediate inside the stub
    uint32_t current;   // one of the wanted addresses
    bool inStub;
};

constexpr uint8_t kPushImm32Opcode = 0x68;

// slotAddress holds slotValue. Matches when slotValue, or the immediate of the
// push stub it points at, is one of wanted[0..count) (0 never matches).
bool MatchImportSlot(uint32_t slotAddress, uint32_t slotValue, const uint32_t *wanted,
                     size_t count, uint32_t maxApplicationAddress,
                     const CMemoryReader &memory, CSlotTarget *target);

// The address a push stub at `address` pushes, when `address` lies above the
// highest application address and holds one; otherwise `address` itself.
uint32_t FollowPushStub(uint32_t address, uint32_t maxApplicationAddress,
                        const CMemoryReader &memory);

}  // namespace quillon

/*
 * Matches one import slot against the wanted addresses, first by its own value and then through a
 * push stub it may point at. The result names the bytes to overwrite, either the slot or the
 * stub's immediate. A failed read through the reader counts as no stub.
 */
#include "intercept/slot_match.h"

namespace quillon {

namespace {

bool IsWanted(uint64_t value, const uint64_t *wanted, size_t count)
{
    if (value == 0)
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (wanted[i] == value)
            return true;
    }
    return false;
}

// The immediate of the push stub at address, when there is one. The stub and
// its 5 bytes must lie below 4 GiB.
bool ReadPushStub(uint64_t address, uint64_t maxApplicationAddress, const CMemoryReader &memory, uint64_t *immediate)
{
    // The highest start that passes is 0xFFFFFFFB, whose fifth byte lies at 0xFFFFFFFF.
    if (address <= maxApplicationAddress || address > UINT32_MAX - 4)
        return false;
    uint8_t code[5];
    if (!memory.Read(address, code, sizeof code) || code[0] != kPushImm32Opcode)
        return false;
    *immediate = static_cast<uint32_t>(code[1]) | static_cast<uint32_t>(code[2]) << 8 |
                 static_cast<uint32_t>(code[3]) << 16 | static_cast<uint32_t>(code[4]) << 24;
    return true;
}

}  // namespace

bool MatchImportSlot(uint64_t slotAddress, uint32_t slotSize, uint64_t slotValue, const uint64_t *wanted, size_t count,
                     uint64_t maxApplicationAddress, const CMemoryReader &memory, CSlotTarget *target)
{
    if (IsWanted(slotValue, wanted, count)) {
        *target = CSlotTarget{slotAddress, slotValue, slotSize, false};
        return true;
    }
    uint64_t immediate = 0;
    // The immediate follows the one-byte opcode: a stub at 0x80001000 is rewritten at 0x80001001,
    // 4 bytes wide whatever slotSize is.
    if (ReadPushStub(slotValue, maxApplicationAddress, memory, &immediate) && IsWanted(immediate, wanted, count)) {
        *target = CSlotTarget{slotValue + 1, immediate, 4, true};
        return true;
    }
    return false;
}

uint64_t FollowPushStub(uint64_t address, uint64_t maxApplicationAddress, const CMemoryReader &memory)
{
    uint64_t immediate = 0;
    return ReadPushStub(address, maxApplicationAddress, memory, &immediate) ? immediate : address;
}

}  // namespace quillon

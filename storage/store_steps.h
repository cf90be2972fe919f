#pragma once
// The steps of a page file store, in the order they reach the disk, and a hook
// that a test program may set to stop the storing process at one of them (to
// end it there from another process and look at what it left behind).
//
// No hook is set in the product: each step then costs one load of a null
// pointer. Nothing outside the process (no variable, no named object) can set one.
#include <cstdint>

namespace quillon {

enum class StoreStep : uint32_t {
    kBeforeSlot,          // nothing written yet
    kSlotHeaderWritten,   // the slot's header, not its data
    kSlotWritten,         // the whole slot; header and index as before
    kIndexRecordWritten,  // one more index record (ordinal: 1, 2, ... within the store)
    kHeaderWritten,       // the page file header
    kStored,              // all of it; dropped-block notices not posted yet
};

const char *StoreStepName(StoreStep step);

// Called at every step with the step and, for kIndexRecordWritten, the number
// of records written so far in this store (0 otherwise).
using StoreStepHook = void (*)(StoreStep step, uint32_t ordinal);

// For tests only: sets the hook (null: none).
void SetStoreStepHookForTests(StoreStepHook hook);

// Runs the hook, when there is one.
void ReachStoreStep(StoreStep step, uint32_t ordinal = 0);

}  // namespace quillon

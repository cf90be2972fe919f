/*
 * Holds one process-wide atomic hook pointer, null at start, that is called with each step
 * reached, and maps steps to fixed text names.
 */
#include "storage/store_steps.h"

#include <atomic>

namespace quillon {

namespace {
std::atomic<StoreStepHook> g_hook{nullptr};
}  // namespace

const char *StoreStepName(StoreStep step)
{
    switch (step) {
    case StoreStep::kBeforeSlot:
        return "before_slot";
    case StoreStep::kSlotHeaderWritten:
        return "slot_header_written";
    case StoreStep::kSlotWritten:
        return "slot_written";
    case StoreStep::kIndexRecordWritten:
        return "index_record_written";
    case StoreStep::kHeaderWritten:
        return "header_written";
    case StoreStep::kStored:
        return "stored";
    }
    return "?";
}

void SetStoreStepHookForTests(StoreStepHook hook)
{
    g_hook.store(hook);
}

void ReachStoreStep(StoreStep step, uint32_t ordinal)
{
    // Loaded once into a local, so the pointer tested is the one called even if another thread
    // clears the hook meanwhile.
    if (StoreStepHook hook = g_hook.load(std::memory_order_relaxed))
        hook(step, ordinal);
}

}  // namespace quillon

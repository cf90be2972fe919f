#pragma once
// Rewrites import slots of one loaded module: reads its headers through the
// bounds-checked walker over the readable part of its image, picks the slot of
// each matching table, and writes it with the page made writable only for the
// write (keeping execute rights, restoring the exact previous protection).
#include <windows.h>

#include <cstdint>

#include "intercept/import_hook.h"

namespace quillon {

// REQUIRES: the caller holds the engine's slot lock and keeps target loaded.
void PatchModuleLocked(const char *moduleName, const CSlotRewrite &rewrite, HMODULE target,
                       uint64_t maxApplicationAddress);

// The address a push stub at address pushes when there is one (checked with the
// live memory reader), else address.
void *FollowLivePushStub(void *address, uint64_t maxApplicationAddress);

}  // namespace quillon

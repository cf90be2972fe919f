#pragma once
// Hooks the tests install, with replacements that count their calls and forward
// to the real function.
#include <windows.h>

#include <gtest/gtest.h>

#include "intercept/import_hook.h"

namespace quillon {
namespace test {

extern CImportHook g_tickHook;
extern volatile LONG g_tickCalls;
DWORD WINAPI CountingGetTickCount();
void InstallTickHook();

// 0 CreateFileW, 1 ReadFile, 2 SetFilePointerEx
constexpr int kFileHookCount = 3;
extern CImportHook g_fileHooks[kFileHookCount];
extern volatile LONG g_fileCalls[kFileHookCount];
extern const char *const kFileFunctions[kFileHookCount];
void *FileReplacement(int index);
void InstallFileHooks();

// Removes every hook a test may have installed; the engine's list is then empty.
void RemoveAllHooks();

class HookTest : public testing::Test {
protected:
    void TearDown() override
    {
        RemoveAllHooks();
        EXPECT_EQ(FirstInstalledHook(), nullptr);
    }
};

}  // namespace test
}  // namespace quillon

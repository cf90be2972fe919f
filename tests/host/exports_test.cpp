#include <windows.h>
#include <gtest/gtest.h>
#include "quillon.h"

TEST(Exports, LibraryLoadsAndExportsByPlainName)
{
    HMODULE lib = LoadLibraryA("quillon.dll");
    ASSERT_NE(lib, nullptr);
    for (const char *name : {"InitialRootDir", "InitialRootDirW", "Uninitial", "SetQuitFlag", "RegMessageRecv", "GetDelayTmCnt"})
        EXPECT_NE(GetProcAddress(lib, name), nullptr) << name;
    FreeLibrary(lib);
}

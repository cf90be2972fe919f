// File functions imported from where KERNEL32's functions live (an api set,
// KERNELBASE) and through delay-load tables: the hooks reach them, the calls
// still behave as without hooks, and every slot gets its real address back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "intercept/import_hook.h"
#include "tests/intercept/probe_module.h"
#include "tests/intercept/test_hooks.h"

namespace quillon {
namespace test {
namespace {

using SlotFn = void **(*)(int);

// Each character tells its own offset: four bytes from 0 read "0123", and three bytes from 10 read
// "abc".
const char kContent[] = "0123456789abcdefghij";

// The probe's file calls, checked to behave as plain file calls.
class CFileCalls {
public:
    // Looks the functions up by export name in the probe, so calls through them use the probe's
    // import slots and not this program's.
    explicit CFileCalls(const CProbeModule &probe)
        : open(probe.Export<HANDLE (*)(LPCWSTR)>("FileOpen")),
          read(probe.Export<BOOL (*)(HANDLE, void *, DWORD, DWORD *)>("FileRead")),
          seek(probe.Export<BOOL (*)(HANDLE, LONGLONG, LONGLONG *)>("FileSeek")), slot(probe.Export<SlotFn>("FileSlot"))
    {
    }
    // To be checked before anything else is used, since the members are called without a test for
    // null.
    bool Complete() const { return open && read && seek && slot; }

    // Opens the file, reads 4 bytes, seeks to 10, reads 3 bytes.
    void ReadSample(const std::wstring &path) const
    {
        // One open, two reads and one seek: the tests compare their call counts with exactly these
        // numbers, so a call added here changes them too.
        HANDLE file = open(path.c_str());
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        char buffer[8] = {};
        DWORD got = 0;
        EXPECT_TRUE(read(file, buffer, 4, &got));
        // The length has to come from got. After the second read the buffer holds "abc3", the last
        // character being left over from the first read, and only got = 3 cuts it to "abc".
        EXPECT_EQ(std::string(buffer, got), "0123");
        LONGLONG at = 0;
        EXPECT_TRUE(seek(file, 10, &at));
        EXPECT_EQ(at, 10);
        EXPECT_TRUE(read(file, buffer, 3, &got));
        EXPECT_EQ(std::string(buffer, got), "abc");
        CloseHandle(file);
    }

    HANDLE (*open)(LPCWSTR);
    BOOL (*read)(HANDLE, void *, DWORD, DWORD *);
    BOOL (*seek)(HANDLE, LONGLONG, LONGLONG *);
    // Returns the address of import slot i, in the order of kFileFunctions: 0 opens, 1 reads, 2
    // seeks. Reading through it shows where the probe's next call will go.
    SlotFn slot;
};

// A copy of the hook counters at one moment. The counters keep running, so tests compare two
// copies and not absolute values.
struct Calls {
    LONG n[kFileHookCount];
};
Calls Marks()
{
    Calls c;
    for (int i = 0; i < kFileHookCount; ++i)
        c.n[i] = g_fileCalls[i];
    return c;
}

// The parameter is the file name of the probe module to load.
class FileImportsTest : public HookTest, public testing::WithParamInterface<const char *> { };

TEST_P(FileImportsTest, SystemModuleImportsAreHookedAndRestored)
{
    CTempFile file(kContent);
    CProbeModule probe(GetParam());
    ASSERT_NE(probe.Handle(), nullptr);
    CFileCalls calls(probe);
    ASSERT_TRUE(calls.Complete());
    // Taken before the hooks are installed, as the removal at the end is checked against these
    // very addresses.
    void *original[kFileHookCount];
    for (int i = 0; i < kFileHookCount; ++i) {
        original[i] = *calls.slot(i);
        // Bound to KERNELBASE's export, not to KERNEL32's.
        EXPECT_EQ(original[i], KernelExport("kernelbase.dll", kFileFunctions[i])) << kFileFunctions[i];
    }

    InstallFileHooks();
    for (int i = 0; i < kFileHookCount; ++i)
        EXPECT_EQ(*calls.slot(i), FileReplacement(i)) << kFileFunctions[i];
    Calls before = Marks();
    calls.ReadSample(file.Path());
    Calls after = Marks();
    EXPECT_EQ(after.n[0] - before.n[0], 1);
    EXPECT_EQ(after.n[1] - before.n[1], 2);
    EXPECT_EQ(after.n[2] - before.n[2], 1);

    RemoveAllHooks();
    for (int i = 0; i < kFileHookCount; ++i)
        EXPECT_EQ(*calls.slot(i), original[i]) << kFileFunctions[i];
    // The second sample shows both sides of the removal: the file calls still work, and none of
    // them passes through a counting replacement.
    before = Marks();
    calls.ReadSample(file.Path());
    after = Marks();
    for (int i = 0; i < kFileHookCount; ++i)
        EXPECT_EQ(after.n[i], before.n[i]);
}

INSTANTIATE_TEST_SUITE_P(ApiSetAndKernelBase, FileImportsTest,
                         testing::Values("probe_file_apiset.dll", "probe_file_kernelbase.dll"));

// One delay-loading probe, and where its slots should point once they are bound without hooks.
struct DelayProbe {
    const char *module;
    const char *boundFrom;  // the module whose export the helper binds to
};

class DelayImportsTest : public HookTest, public testing::WithParamInterface<DelayProbe> { };

// Looks up the module that contains the address, without adding a reference that would have to be
// freed. An address in no module gives false.
bool InsideModule(HMODULE module, void *address)
{
    HMODULE owner = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCSTR>(address), &owner) &&
           owner == module;
}

TEST_P(DelayImportsTest, BoundSlotsArePatchedAndThunksBindToTheReplacement)
{
    CTempFile file(kContent);
    CProbeModule probe(GetParam().module);
    ASSERT_NE(probe.Handle(), nullptr);
    CFileCalls calls(probe);
    ASSERT_TRUE(calls.Complete());
    void *bound[kFileHookCount];
    for (int i = 0; i < kFileHookCount; ++i) {
        bound[i] = KernelExport(GetParam().boundFrom, kFileFunctions[i]);
        // Until its first call a delay-load slot points to a thunk in the probe itself, so an
        // address inside the probe means that the slot is unbound.
        ASSERT_TRUE(InsideModule(probe.Handle(), *calls.slot(i))) << "not yet bound: its thunk";
    }
    // CreateFileW is bound before the hooks come; the other two are not.
    HANDLE handle = calls.open(file.Path().c_str());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    // That one call made the helper store the real address in slot 0, which the install now finds
    // like an ordinary bound import.
    ASSERT_EQ(*calls.slot(0), bound[0]);
    void *readThunk = *calls.slot(1);
    void *seekThunk = *calls.slot(2);

    InstallFileHooks();
    EXPECT_EQ(*calls.slot(0), FileReplacement(0));
    EXPECT_EQ(*calls.slot(1), readThunk);  // left on its thunk
    EXPECT_EQ(*calls.slot(2), seekThunk);
    Calls before = Marks();
    calls.ReadSample(file.Path());
    Calls after = Marks();
    // The delay-load helper binds through this module's GetProcAddress import,
    // which the GetProcAddress hook answers with the replacement.
    EXPECT_EQ(*calls.slot(1), FileReplacement(1));
    EXPECT_EQ(*calls.slot(2), FileReplacement(2));
    EXPECT_EQ(after.n[0] - before.n[0], 1);
    // Both reads count, even the one that started on the thunk: the helper binds the slot first
    // and then goes on to the address it has bound, here the replacement.
    EXPECT_EQ(after.n[1] - before.n[1], 2);
    EXPECT_EQ(after.n[2] - before.n[2], 1);

    RemoveAllHooks();
    // Slots 1 and 2 held a thunk before the install and were bound while hooked. They must end on
    // the real function all the same, not go back to the thunk.
    for (int i = 0; i < kFileHookCount; ++i)
        EXPECT_EQ(*calls.slot(i), bound[i]) << kFileFunctions[i];
    before = Marks();
    calls.ReadSample(file.Path());
    after = Marks();
    for (int i = 0; i < kFileHookCount; ++i)
        EXPECT_EQ(after.n[i], before.n[i]);
}

TEST_P(DelayImportsTest, ThunkBoundAfterUninstallGetsTheRealFunction)
{
    CTempFile file(kContent);
    CProbeModule probe(GetParam().module);
    CFileCalls calls(probe);
    ASSERT_TRUE(calls.Complete());
    // Hooks come and go before the probe's first file call, so all three slots are still unbound
    // when ReadSample() makes the helper look the functions up.
    InstallFileHooks();
    RemoveAllHooks();
    const Calls before = Marks();
    calls.ReadSample(file.Path());
    for (int i = 0; i < kFileHookCount; ++i)
        EXPECT_EQ(*calls.slot(i), KernelExport(GetParam().boundFrom, kFileFunctions[i]));
    EXPECT_EQ(Marks().n[0], before.n[0]);
}

INSTANTIATE_TEST_SUITE_P(KernelAndApiSet, DelayImportsTest,
                         testing::Values(DelayProbe{"probe_file_delay_kernel32.dll", "kernel32.dll"},
                                         DelayProbe{"probe_file_delay_apiset.dll", "kernelbase.dll"}),
                         [](const testing::TestParamInfo<DelayProbe> &info) {
                             // Index 0 is the kernel32 probe and any other index the api set one.
                             // A third parameter needs a name of its own here, because test names
                             // within a suite must be unique.
                             return std::string(info.index == 0 ? "Kernel32" : "ApiSet");
                         });

}  // namespace
}  // namespace test
}  // namespace quillon

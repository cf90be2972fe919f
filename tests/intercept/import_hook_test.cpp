// Installing and removing hooks in a real process: which slots change, which
// never do, and that the engine survives corrupt modules and concurrent use.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "intercept/import_hook.h"
#include "intercept/loader_hooks.h"
#include "tests/intercept/probes/probe_symbols.h"
#include "tests/intercept/probe_module.h"
#include "tests/intercept/test_hooks.h"

// This program's own import slot of GetTickCount.
extern "C" void *imp_GetTickCount __asm__(PROBE_IMPORT_SLOT(GetTickCount, 0));

namespace quillon {
namespace test {
namespace {

using SlotFn = void **(*)();
using TickFn = DWORD (*)();

// The value a patched slot is expected to hold. Calls that land there raise g_tickCalls.
void *Replacement()
{
    return reinterpret_cast<void *>(&CountingGetTickCount);
}

// One import slot to watch, with the two probe exports that show its address and make a call
// through it.
struct TickSlot {
    const char *module;
    const char *slotExport;  // returns the slot
    const char *callExport;  // calls through it
};

// Every spelling of the KERNEL32 name, and a module that lists KERNEL32 in two
// descriptors (both import GetTickCount, each slot is patched).
const TickSlot kTickSlots[] = {
    {"probe_k32_lower.dll", "ProbeTickSlot", "ProbeTick"},  {"probe_k32_upper.dll", "ProbeTickSlot", "ProbeTick"},
    {"probe_k32_mixed.dll", "ProbeTickSlot", "ProbeTick"},  {"probe_two_desc.dll", "ProbeTickSlot", "ProbeTick"},
    {"probe_two_desc.dll", "ProbeTick2Slot", "ProbeTick2"},
};

TEST_F(HookTest, RedirectsEverySpellingAndRestoresTheRealAddress)
{
    // Holds the probes until the test ends, since the slot addresses and functions collected below
    // lie inside them.
    std::vector<std::unique_ptr<CProbeModule>> modules;
    std::vector<void **> slots;
    std::vector<TickFn> calls;
    // The page protection of each slot before any patching. Both install and uninstall must leave
    // it as it was.
    std::vector<DWORD> protections;
    for (const TickSlot &s : kTickSlots) {
        modules.emplace_back(new CProbeModule(s.module));
        ASSERT_NE(modules.back()->Handle(), nullptr) << s.module;
        SlotFn slot = modules.back()->Export<SlotFn>(s.slotExport);
        calls.push_back(modules.back()->Export<TickFn>(s.callExport));
        ASSERT_TRUE(slot != nullptr && calls.back() != nullptr) << s.module;
        slots.push_back(slot());
        protections.push_back(ProtectionAt(slots.back()));
    }
    void *real = KernelExport("KERNEL32.dll", "GetTickCount");
    // Checks the starting point: a slot that was already redirected would make the later
    // comparisons meaningless.
    for (void **slot : slots)
        ASSERT_EQ(*slot, real);

    InstallTickHook();
    ASSERT_TRUE(g_tickHook.IsInstalled());
    EXPECT_EQ(g_tickHook.GetRealAddress(), real);
    for (size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(kTickSlots[i].module + std::string(" ") + kTickSlots[i].slotExport);
        EXPECT_EQ(*slots[i], Replacement());
        EXPECT_EQ(ProtectionAt(slots[i]), protections[i]);
        const LONG before = g_tickCalls;
        // Read directly, through this program's own unpatched import. It therefore adds nothing to
        // the counter, and the probe's call below accounts for the single step.
        const DWORD now = GetTickCount();
        const DWORD seen = calls[i]();
        EXPECT_EQ(g_tickCalls, before + 1);
        // The unsigned difference also holds when the clock wraps: from 0xFFFFFFFE to 3 it is 5. A
        // replacement that did not forward would hardly land within ten seconds of now.
        EXPECT_LT(seen - now, 10000u);  // forwarded to the real clock
    }

    g_tickHook.Uninstall();
    EXPECT_FALSE(g_tickHook.IsInstalled());
    EXPECT_EQ(g_tickHook.GetRealAddress(), real);  // still answers after uninstall
    const LONG before = g_tickCalls;
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(*slots[i], real) << kTickSlots[i].module;
        EXPECT_EQ(ProtectionAt(slots[i]), protections[i]);
        calls[i]();
    }
    EXPECT_EQ(g_tickCalls, before);
}

TEST_F(HookTest, FirstInstallBringsTheLoaderHooksAndASecondInstallChangesNothing)
{
    InstallTickHook();
    // The order matters: the hook installed by the test heads the list, and the loader hooks it
    // brought along follow.
    const char *expected[] = {"GetTickCount",   "LoadLibraryA",   "LoadLibraryW",
                              "LoadLibraryExA", "LoadLibraryExW", "GetProcAddress"};
    const CImportHook *hook = FirstInstalledHook();
    for (const char *name : expected) {
        ASSERT_NE(hook, nullptr) << name;
        EXPECT_STREQ(hook->FunctionName(), name);
        EXPECT_TRUE(hook->IsInstalled());
        EXPECT_NE(hook->GetRealAddress(), nullptr) << name;
        hook = hook->Next();
    }
    // The list ends here, so the first install added these six hooks and no more.
    EXPECT_EQ(hook, nullptr);
    EXPECT_STREQ(LoaderHook(kHookGetProcAddress).ModuleName(), "Kernel32.dll");

    void *real = g_tickHook.GetRealAddress();
    // Asks an installed hook for a different function. The call must be ignored: name, real
    // address and place in the list all stay as they were.
    g_tickHook.Install("KERNEL32.dll", "GetCurrentProcessId", reinterpret_cast<void *>(&CountingGetTickCount));
    EXPECT_STREQ(g_tickHook.FunctionName(), "GetTickCount");
    EXPECT_EQ(g_tickHook.GetRealAddress(), real);
    EXPECT_EQ(FirstInstalledHook(), &g_tickHook);
    EXPECT_EQ(g_tickHook.Next(), &LoaderHook(kHookLoadLibraryA));

    // Once every hook is gone the list is empty, and the next install brings the
    // loader hooks back.
    UninstallLoaderHooks();
    // Taking out the loader hooks leaves the test's own hook installed and alone in the list.
    EXPECT_EQ(FirstInstalledHook(), &g_tickHook);
    EXPECT_EQ(g_tickHook.Next(), nullptr);
    g_tickHook.Uninstall();
    EXPECT_EQ(FirstInstalledHook(), nullptr);
    InstallTickHook();
    EXPECT_TRUE(LoaderHook(kHookGetProcAddress).IsInstalled());
}

TEST_F(HookTest, EngineModuleAndTheModulesOfTheRealFunctionStayUnpatched)
{
    // The engine is linked into this program, so the program itself is the module it must leave
    // unpatched.
    EXPECT_EQ(EngineModule(), GetModuleHandleA(nullptr));
    void *real = KernelExport("KERNEL32.dll", "GetTickCount");
    ASSERT_EQ(imp_GetTickCount, real);
    CProbeModule probe("probe_k32_lower.dll");
    ASSERT_NE(probe.Handle(), nullptr);

    InstallTickHook();
    // Shows that the install did reach an ordinary module; without this, the untouched slot below
    // would prove nothing.
    ASSERT_EQ(*probe.Export<SlotFn>("ProbeTickSlot")(), Replacement());
    EXPECT_EQ(imp_GetTickCount, real);
    // KERNEL32's stubs reach KERNELBASE through KERNEL32's own imports: were they
    // patched, the real address would lead back into the replacement.
    const LONG before = g_tickCalls;
    // Calls the clock by both routes that must avoid the replacement, the real address and this
    // program's own import.
    reinterpret_cast<DWORD(WINAPI *)()>(g_tickHook.GetRealAddress())();
    GetTickCount();
    EXPECT_EQ(g_tickCalls, before);
}

TEST_F(HookTest, AFunctionThatIsNotFoundIsInstalledWithoutChangingSlots)
{
    CProbeModule probe("probe_k32_lower.dll");
    ASSERT_NE(probe.Handle(), nullptr);
    void **slot = probe.Export<SlotFn>("ProbeTickSlot")();
    void *before = *slot;

    CImportHook missingName, missingModule;
    void *published = &before;
    EXPECT_FALSE(missingName.Install("KERNEL32.dll", "NoSuchExportAnywhere", Replacement(), true, &published));
    EXPECT_FALSE(missingModule.Install("nosuchmodule.dll", "GetTickCount", Replacement()));
    EXPECT_TRUE(missingName.IsInstalled());
    EXPECT_TRUE(missingModule.IsInstalled());
    EXPECT_EQ(missingName.GetRealAddress(), nullptr);
    EXPECT_EQ(published, nullptr);
    EXPECT_EQ(missingModule.GetRealAddress(), nullptr);
    EXPECT_EQ(*slot, before);

    missingName.Uninstall();
    missingModule.Uninstall();
    EXPECT_FALSE(missingName.IsInstalled());
    EXPECT_EQ(*slot, before);
}

TEST_F(HookTest, RealAddressIsPublishedBeforeAnySlotChanges)
{
    void *published = nullptr;
    EXPECT_TRUE(g_tickHook.Install("KERNEL32.dll", "GetTickCount", Replacement(), true, &published));
    EXPECT_EQ(published, KernelExport("KERNEL32.dll", "GetTickCount"));
}

// Corrupt headers of a loaded module: the install skips it and touches nothing.
struct HeaderDamage {
    const char *what;
    // Edits the mapped headers in place; the caller must have made them writable and must put them
    // back afterwards.
    void (*apply)(BYTE *base);
};

// The headers of this process's own format (PE32 or PE32+).
IMAGE_NT_HEADERS *NtHeaders(BYTE *base)
{
    // Follows e_lfanew from the module's base, so it works only while that field is intact.
    return reinterpret_cast<IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
}

// Each entry breaks one bound. The size 0xFFFFFFF0 makes a 32-bit sum of start and size wrap:
// 0x5000 + 0xFFFFFFF0 gives 0x4FF0, an end that lies before the start. A SizeOfImage of 0x1000
// leaves the first page only.
const HeaderDamage kDamages[] = {
    {"e_lfanew far outside the image",
     [](BYTE *base) { reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew = 0x7FFFFFF0; }},
    {"import directory past SizeOfImage",
     [](BYTE *base) {
         IMAGE_DATA_DIRECTORY &dir = NtHeaders(base)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
         // Eight bytes before the end of the image, while one import descriptor takes 20, so even
         // the first would run 12 bytes past it.
         dir.VirtualAddress = NtHeaders(base)->OptionalHeader.SizeOfImage - 8;
     }},
    {"import directory size wrapping around",
     [](BYTE *base) { NtHeaders(base)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].Size = 0xFFFFFFF0; }},
    {"SizeOfImage below the import tables", [](BYTE *base) { NtHeaders(base)->OptionalHeader.SizeOfImage = 0x1000; }},
};

TEST_F(HookTest, ModuleWithCorruptHeadersIsSkipped)
{
    CProbeModule probe("probe_k32_mixed.dll");
    ASSERT_NE(probe.Handle(), nullptr);
    BYTE *base = reinterpret_cast<BYTE *>(probe.Handle());
    void **slot = probe.Export<SlotFn>("ProbeTickSlot")();
    void *real = *slot;
    const SIZE_T headerBytes = 0x1000;
    // The intact first page, copied back after each damage; all the damages change fields within
    // it.
    std::vector<BYTE> saved(base, base + headerBytes);

    for (const HeaderDamage &damage : kDamages) {
        SCOPED_TRACE(damage.what);
        DWORD previous = 0;
        // Mapped headers are normally not writable, and both the damage and the repair write to
        // them.
        ASSERT_TRUE(VirtualProtect(base, headerBytes, PAGE_READWRITE, &previous));
        damage.apply(base);
        InstallTickHook();
        EXPECT_EQ(*slot, real);
        memcpy(base, saved.data(), headerBytes);
        // Needed because the install passed this module over: the uninstall check below wants a
        // slot that really holds the replacement.
        RepatchLoadedModule(probe.Handle(), 0);  // whole again: now it is patched
        EXPECT_EQ(*slot, Replacement());
        damage.apply(base);
        g_tickHook.Uninstall();
        EXPECT_EQ(*slot, Replacement()) << "a corrupt module is not restored either";
        memcpy(base, saved.data(), headerBytes);
        // The uninstall skipped the damaged module, so its slot is put back by hand, from the
        // replacement to the real address. Otherwise the next round would start with a patched
        // slot.
        PatchModule("KERNEL32.dll", CSlotRewrite{Replacement(), real, nullptr, nullptr}, probe.Handle());
        EXPECT_EQ(*slot, real);
        VirtualProtect(base, headerBytes, previous, &previous);
        // Removes the loader hooks that came with the install, so each damage is tried from the
        // same starting state.
        RemoveAllHooks();
    }
}

// Global because the replacement is a plain function without a context argument and has to find
// the real address somewhere.
CImportHook g_pidHook;

// Forwards through the hook's real address, so code that calls it while the hook is in place still
// gets the right process id.
DWORD WINAPI ForwardingGetCurrentProcessId()
{
    return reinterpret_cast<DWORD(WINAPI *)()>(g_pidHook.GetRealAddress())();
}

// Installs and uninstalls on two threads while a third loads modules through a
// patched LoadLibraryA: every slot ends on the real address with its protection.
TEST_F(HookTest, ConcurrentInstallsUninstallsAndLoadsLeaveEverySlotReal)
{
    CProbeModule loader("probe_k32_lower.dll");
    CProbeModule target("probe_k32_upper.dll");  // stays loaded; reloads repatch it
    ASSERT_TRUE(loader.Handle() != nullptr && target.Handle() != nullptr);
    void **targetSlot = target.Export<SlotFn>("ProbeTickSlot")();
    void **loaderSlot = loader.Export<SlotFn>("ProbeTickSlot")();
    void *real = *targetSlot;
    const DWORD protection = ProtectionAt(targetSlot);
    auto load = loader.Export<HMODULE (*)(LPCSTR)>("ProbeLoadLibraryA");
    ASSERT_NE(load, nullptr);
    InstallFileHooks();  // keeps the loader hooks in place throughout

    // Each installing thread makes 40 rounds and the loading thread 160 loads, to let loads fall
    // between and during the patching.
    const int rounds = 40;
    std::thread tick([&] {
        for (int i = 0; i < rounds; ++i) {
            InstallTickHook();
            g_tickHook.Uninstall();
        }
    });
    std::thread second([&] {
        for (int i = 0; i < rounds; ++i) {
            g_pidHook.Install("KERNEL32.dll", "GetCurrentProcessId",
                              reinterpret_cast<void *>(&ForwardingGetCurrentProcessId));
            g_pidHook.Uninstall();
        }
    });
    std::thread loads([&] {
        for (int i = 0; i < rounds * 4; ++i) {
            // Goes through the loader probe's own import, which the loader hooks have patched. The
            // module is already held by target, so each load only adds a reference that
            // FreeLibrary drops again.
            HMODULE again = load("probe_k32_upper.dll");
            if (again != nullptr)
                FreeLibrary(again);
        }
    });
    // The slots may change until all three threads have ended, so nothing is checked before that.
    tick.join();
    second.join();
    loads.join();

    EXPECT_EQ(*targetSlot, real);
    EXPECT_EQ(*loaderSlot, real);
    EXPECT_EQ(ProtectionAt(targetSlot), protection);
}

TEST_F(HookTest, EngineInADllSkipsItselfAndUninstallsWhenUnloaded)
{
    CProbeModule probe("probe_k32_lower.dll");
    ASSERT_NE(probe.Handle(), nullptr);
    void **slot = probe.Export<SlotFn>("ProbeTickSlot")();
    void *real = *slot;

    // Brings a second engine into the process, with hooks of its own, for which this test program
    // is just one more module to patch.
    HMODULE engine = LoadLibraryA("engine_probe.dll");
    ASSERT_NE(engine, nullptr);
    // Looks up an export by name; each use casts it to the type it has in the DLL. A missing name
    // would give null, which is then called.
    auto fn = [engine](const char *name) { return reinterpret_cast<void *>(GetProcAddress(engine, name)); };
    reinterpret_cast<void (*)()>(fn("EngineInstallTick"))();
    EXPECT_EQ(reinterpret_cast<HMODULE (*)()>(fn("EngineModuleHandle"))(), engine);
    void *replacement = reinterpret_cast<void *(*)()>(fn("EngineTickReplacement"))();
    EXPECT_EQ(*slot, replacement);
    EXPECT_EQ(*reinterpret_cast<SlotFn>(fn("EngineOwnTickSlot"))(), real);
    // The test program is another module: the DLL's engine patched it.
    EXPECT_EQ(imp_GetTickCount, replacement);
    auto calls = reinterpret_cast<LONG (*)()>(fn("EngineTickCalls"));
    const LONG before = calls();
    reinterpret_cast<DWORD (*)()>(fn("EngineOwnTick"))();
    // The engine DLL's own call goes straight to the clock, while the probe's call further down is
    // counted once.
    EXPECT_EQ(calls(), before);
    probe.Export<TickFn>("ProbeTick")();
    EXPECT_EQ(calls(), before + 1);
    // Loading the engine's own module through a patched LoadLibraryA leaves it
    // unpatched too.
    HMODULE again = probe.Export<HMODULE (*)(LPCSTR)>("ProbeLoadLibraryA")("engine_probe.dll");
    // The same handle comes back because the module is already loaded; the call only adds a
    // reference.
    EXPECT_EQ(again, engine);
    EXPECT_EQ(*reinterpret_cast<SlotFn>(fn("EngineOwnTickSlot"))(), real);
    // Gives back that extra reference, without which the FreeLibrary below would not unload the
    // engine.
    FreeLibrary(again);

    // Unloaded without uninstalling: the hook object's destructor restores the slots.
    FreeLibrary(engine);
    // Makes sure that the DLL is really gone. A slot still holding its replacement would now point
    // into unmapped memory, so both slots must be back on the real function.
    ASSERT_EQ(GetModuleHandleA("engine_probe.dll"), nullptr);
    EXPECT_EQ(*slot, real);
    EXPECT_EQ(imp_GetTickCount, real);
}

}  // namespace
}  // namespace test
}  // namespace quillon

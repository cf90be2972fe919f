// Virtual files served, in a real host process, to modules whose CreateFileW,
// ReadFile and SetFilePointerEx come from an api set, from KERNELBASE or
// through a delay-load table; ordinary files through the same modules behave as
// without the library, and every slot gets its real address back at the stop.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "download_engine.h"
#include "host_support.h"
#include "import_slots.h"
#include "tests/intercept/probes/probe_file.h"

using testhost::Content;
using testhost::Library;

namespace {

constexpr int kSlots = 3;
const char *const kFunctions[kSlots] = {"CreateFileW", "ReadFile", "SetFilePointerEx"};
const char *const kReplacements[kSlots] = {"CFW", "RF", "SFPE"};
using SlotFn = void **(*)(int);
using OpenFn = HANDLE (*)(LPCWSTR);

constexpr uint32_t kBlock = 2097152;
constexpr uint32_t kMediaSize = 2 * kBlock + 777777;  // three blocks, the last one short
constexpr DWORD kPlaceholderSize = 4096;              // content_fixture.h: 0xEE bytes

struct ProbeCase {
    const char *name;
    const char *dll;
    bool delay;
    const char *boundFrom;  // the module whose exports its slots hold once bound
    bool loadAfterStart;    // loaded through the hooked LoadLibraryA
};

void PrintTo(const ProbeCase &c, std::ostream *os)
{
    *os << c.dll << (c.loadAfterStart ? ", loaded after the start" : "");
}

std::wstring Wide(const std::string &text)
{
    wchar_t buffer[MAX_PATH * 2];
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buffer, MAX_PATH * 2);
    return n > 0 ? std::wstring(buffer) : std::wstring();
}

// The probe's FileReadAt, step for step, through this program's own imports.
void ReferenceReadAt(LPCWSTR path, LONGLONG offset, void *buffer, DWORD size, ProbeReadResult *result)
{
    *result = ProbeReadResult{};
    result->position = -1;
    result->file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    result->openError = result->file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (result->file == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    position.QuadPart = -1;
    result->seekOk = SetFilePointerEx(result->file, distance, &position, FILE_BEGIN);
    result->position = position.QuadPart;
    result->seekError = result->seekOk ? 0 : GetLastError();
    result->readOk = ReadFile(result->file, buffer, size, &result->got, nullptr);
    result->readError = result->readOk ? 0 : GetLastError();
}

struct Outcome {
    ProbeReadResult r;
    std::vector<uint8_t> bytes;  // what the read delivered
};

// One open, seek and read through readAt; the handle is closed here.
Outcome ReadAt(ProbeFileReadAt readAt, const std::wstring &path, LONGLONG offset, DWORD size)
{
    Outcome out;
    out.bytes.assign(size, 0);
    readAt(path.c_str(), offset, out.bytes.data(), size, &out.r);
    out.bytes.resize(out.r.got <= size ? out.r.got : 0);
    if (out.r.file != INVALID_HANDLE_VALUE)
        CloseHandle(out.r.file);
    return out;
}

void ExpectSame(const Outcome &got, const Outcome &want)
{
    EXPECT_EQ(got.r.file == INVALID_HANDLE_VALUE, want.r.file == INVALID_HANDLE_VALUE);
    EXPECT_EQ(got.r.openError, want.r.openError);
    EXPECT_EQ(got.r.seekOk, want.r.seekOk);
    EXPECT_EQ(got.r.position, want.r.position);
    EXPECT_EQ(got.r.seekError, want.r.seekError);
    EXPECT_EQ(got.r.readOk, want.r.readOk);
    EXPECT_EQ(got.r.got, want.r.got);
    EXPECT_EQ(got.r.readError, want.r.readError);
    EXPECT_TRUE(got.bytes == want.bytes) << "the bytes differ";
}

bool InsideModule(HMODULE module, void *address)
{
    HMODULE owner = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCSTR>(address), &owner) &&
           owner == module;
}

struct PlainCase {
    std::wstring path;
    LONGLONG offset;
    DWORD size;
};

class ApiSetServing : public testing::TestWithParam<ProbeCase> {
protected:
    void SetUp() override
    {
        // Everything the checks compare with is read before the hooks exist,
        // through this program's own imports.
        ASSERT_TRUE(lib.Load());
        HMODULE boundFrom = GetModuleHandleA(GetParam().boundFrom);
        ASSERT_NE(boundFrom, nullptr);
        for (int i = 0; i < kSlots; ++i) {
            real[i] = reinterpret_cast<void *>(GetProcAddress(boundFrom, kFunctions[i]));
            replacement[i] = reinterpret_cast<void *>(GetProcAddress(lib.module, kReplacements[i]));
            ASSERT_NE(real[i], nullptr) << kFunctions[i];
            ASSERT_NE(replacement[i], nullptr) << kReplacements[i];
        }
        ownSlots = apiset::ListImportSlots(lib.module);
        CheckOwnSlotsAreReal();

        root = testhost::MakeTempDir("apiset");
        pgf = root + "-pgf";
        plainDir = root + "-plain";
        CreateDirectoryA(pgf.c_str(), nullptr);
        CreateDirectoryA(plainDir.c_str(), nullptr);
        pgfPath.reset(new testhost::ScopedWindowsIni("lmnetwork.ini", "vodnet", "pgfpath", pgf));
        ASSERT_TRUE(testhost::MakeContent(root, kMediaSize, 5, true, content));
        MakePlainFiles();

        if (!GetParam().loadAfterStart)
            LoadProbe();
        for (const PlainCase &c : plain)
            reference.push_back(ReadAt(&ReferenceReadAt, c.path, c.offset, c.size));
        if (probe != nullptr && GetParam().delay) {
            // CreateFileW is bound before the hooks come; the other two stay on
            // their thunks.
            HANDLE file = open(plain[0].path.c_str());
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            CloseHandle(file);
        }
        for (int i = 0; probe != nullptr && i < kSlots; ++i)
            before[i] = *slot(i);

        lib.InitialRootDir(root.c_str());
        started = true;
        if (GetParam().loadAfterStart)
            LoadProbe();
    }

    void TearDown() override
    {
        if (started)
            lib.Uninitial();
        if (probe != nullptr)
            FreeLibrary(probe);
        pgfPath.reset();
        if (!root.empty()) {
            testhost::RemoveTree(root);
            testhost::RemoveTree(pgf);
            testhost::RemoveTree(plainDir);
        }
    }

    void LoadProbe()
    {
        probe = LoadLibraryA(GetParam().dll);
        ASSERT_NE(probe, nullptr) << GetParam().dll;
        readAt = reinterpret_cast<ProbeFileReadAt>(Export("FileReadAt"));
        open = reinterpret_cast<OpenFn>(Export("FileOpen"));
        slot = reinterpret_cast<SlotFn>(Export("FileSlot"));
        ASSERT_TRUE(readAt && open && slot);
    }

    void *Export(const char *name) const { return reinterpret_cast<void *>(GetProcAddress(probe, name)); }

    // An ordinary file outside the root and one inside the content directory
    // that is not media; the cases cover short reads, seeks past the end, a
    // refused seek and failed opens.
    void MakePlainFiles()
    {
        const std::vector<uint8_t> bytes = testhost::MediaBytes(100000, 9);
        const std::string outside = plainDir + "\\plain.wmv";
        const std::string inside = content.dir + "\\notes.txt";
        for (const std::string &path : {outside, inside}) {
            HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
            CloseHandle(f);
        }
        plain = {
            {Wide(outside), 0, 4096},
            {Wide(outside), 98000, 65536},  // short read at the end
            {Wide(outside), 200000, 100},   // past the end: TRUE, no bytes
            {Wide(outside), -5, 100},       // refused seek, then a read from 0
            {Wide(inside), 12345, 8192},
            {Wide(plainDir + "\\missing.wmv"), 0, 16},        // ERROR_FILE_NOT_FOUND
            {Wide(plainDir + "\\none\\missing.wmv"), 0, 16},  // ERROR_PATH_NOT_FOUND
        };
    }

    void CheckOwnSlotsAreReal()
    {
        HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
        int hooked = 0;
        for (const apiset::ImportSlot &s : ownSlots) {
            if (lstrcmpiA(s.dll.c_str(), "kernel32.dll") != 0)
                continue;
            for (const char *name : {"CreateFileA", "ReadFile", "SetFilePointer", "SetFilePointerEx", "CloseHandle",
                                     "GetFileSize", "WriteFile", "GetProcAddress", "LoadLibraryA"}) {
                if (s.function == name) {
                    ++hooked;
                    EXPECT_EQ(s.value, reinterpret_cast<void *>(GetProcAddress(kernel32, name))) << name;
                }
            }
        }
        EXPECT_EQ(hooked, 9) << "quillon.dll imports each of these from KERNEL32";
    }

    void ExpectOwnSlotsUnchanged(const char *when)
    {
        for (const apiset::ImportSlot &s : ownSlots)
            EXPECT_EQ(*s.slot, s.value) << "quillon.dll's slot of " << s.dll << "!" << s.function << " " << when;
    }

    void ExpectPlainAsWithoutTheLibrary(const char *when)
    {
        for (size_t i = 0; i < plain.size(); ++i) {
            SCOPED_TRACE(testing::Message() << when << ", plain case " << i);
            ExpectSame(ReadAt(readAt, plain[i].path, plain[i].offset, plain[i].size), reference[i]);
        }
    }

    // Writes every piece of the content through the download engine's handle.
    void DeliverContent()
    {
        testhost::EngineOptions options;
        options.seed = 21;
        testhost::DownloadEngine engine(content.blockPath, content.media, options);
        ASSERT_TRUE(engine.Start());
        ASSERT_TRUE(engine.WaitDone(60000));
        engine.Stop();
        ASSERT_EQ(engine.PiecesWritten(), engine.Pieces());
        ASSERT_EQ(engine.WritesRefused(), 0u);
    }

    Library lib;
    void *real[kSlots] = {};
    void *replacement[kSlots] = {};
    void *before[kSlots] = {};
    std::vector<apiset::ImportSlot> ownSlots;
    std::string root, pgf, plainDir;
    std::unique_ptr<testhost::ScopedWindowsIni> pgfPath;
    Content content;
    std::vector<PlainCase> plain;
    std::vector<Outcome> reference;
    bool started = false;
    HMODULE probe = nullptr;
    ProbeFileReadAt readAt = nullptr;
    OpenFn open = nullptr;
    SlotFn slot = nullptr;
};

TEST_P(ApiSetServing, ServesVirtualBytesAndPassesOrdinaryFilesThrough)
{
    const ProbeCase &param = GetParam();
    ASSERT_NE(probe, nullptr);
    if (!param.delay) {
        if (!param.loadAfterStart) {
            for (int i = 0; i < kSlots; ++i)
                EXPECT_EQ(before[i], real[i]) << kFunctions[i] << " bound to " << param.boundFrom;
        }
        for (int i = 0; i < kSlots; ++i)
            EXPECT_EQ(*slot(i), replacement[i]) << kFunctions[i];
    } else {
        // A bound delay slot is patched; one still on its thunk is left there.
        for (int i = 0; i < kSlots; ++i) {
            const bool bound = i == 0 && !param.loadAfterStart;
            if (bound) {
                EXPECT_EQ(before[i], real[i]) << kFunctions[i];
                EXPECT_EQ(*slot(i), replacement[i]) << kFunctions[i];
            } else {
                EXPECT_TRUE(InsideModule(probe, *slot(i))) << kFunctions[i] << " is not on its thunk";
            }
        }
    }
    ExpectOwnSlotsUnchanged("after the start");
    // A LoadLibrary of the library itself goes through the loader hook, which
    // patches the module it returns: never the library.
    HMODULE again = LoadLibraryA("quillon.dll");
    EXPECT_EQ(again, lib.module);
    if (again != nullptr)
        FreeLibrary(again);
    ExpectOwnSlotsUnchanged("after LoadLibraryA(\"quillon.dll\")");

    ASSERT_NO_FATAL_FAILURE(DeliverContent());
    const std::wstring player = Wide(content.playerPath);
    struct Range {
        LONGLONG offset;
        DWORD size;
    };
    const Range ranges[] = {
        {0, kPlaceholderSize},         // where the placeholder has real bytes
        {kBlock - 3000, 8192},         // across the first block boundary
        {2 * kBlock + 500000, 65536},  // inside the short last block
        {kMediaSize - 1000, 4096},     // a short read at the end
    };
    for (const Range &range : ranges) {
        SCOPED_TRACE(testing::Message() << "virtual read at " << range.offset);
        Outcome got = ReadAt(readAt, player, range.offset, range.size);
        ASSERT_NE(got.r.file, INVALID_HANDLE_VALUE) << "error " << got.r.openError;
        EXPECT_TRUE(got.r.seekOk);
        EXPECT_EQ(got.r.position, range.offset);
        EXPECT_TRUE(got.r.readOk) << "error " << got.r.readError;
        const DWORD expected = static_cast<DWORD>(std::min<LONGLONG>(range.size, kMediaSize - range.offset));
        ASSERT_EQ(got.r.got, expected);
        EXPECT_EQ(std::memcmp(got.bytes.data(), content.media.data() + range.offset, expected), 0)
            << "not the media's bytes";
    }
    // The delay-load helper bound the thunks through this module's own
    // GetProcAddress import, which the library answers with its replacements.
    for (int i = 0; i < kSlots; ++i)
        EXPECT_EQ(*slot(i), replacement[i]) << kFunctions[i];

    ExpectPlainAsWithoutTheLibrary("while started");
    ExpectOwnSlotsUnchanged("after serving");

    lib.Uninitial();
    started = false;
    for (int i = 0; i < kSlots; ++i)
        EXPECT_EQ(*slot(i), real[i]) << kFunctions[i] << " after Uninitial";
    ExpectOwnSlotsUnchanged("after Uninitial");
    // The player path is an ordinary file again: the placeholder's own bytes.
    Outcome placeholder = ReadAt(readAt, player, 0, 2 * kPlaceholderSize);
    EXPECT_TRUE(placeholder.r.readOk);
    EXPECT_EQ(placeholder.bytes, std::vector<uint8_t>(kPlaceholderSize, 0xEE));
    ExpectPlainAsWithoutTheLibrary("after Uninitial");
}

const ProbeCase kCases[] = {
    {"ApiSet", "probe_file_apiset.dll", false, "kernelbase.dll", false},
    {"KernelBase", "probe_file_kernelbase.dll", false, "kernelbase.dll", false},
    {"DelayKernel32", "probe_file_delay_kernel32.dll", true, "kernel32.dll", false},
    {"DelayApiSet", "probe_file_delay_apiset.dll", true, "kernelbase.dll", false},
    {"ApiSetLoadedLater", "probe_file_apiset.dll", false, "kernelbase.dll", true},
    {"KernelBaseLoadedLater", "probe_file_kernelbase.dll", false, "kernelbase.dll", true},
    {"DelayKernel32LoadedLater", "probe_file_delay_kernel32.dll", true, "kernel32.dll", true},
    {"DelayApiSetLoadedLater", "probe_file_delay_apiset.dll", true, "kernelbase.dll", true},
};

INSTANTIATE_TEST_SUITE_P(Probes, ApiSetServing, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.name); });

}  // namespace

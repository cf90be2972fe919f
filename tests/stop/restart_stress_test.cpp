// A thread that calls the replacements through addresses taken from the hooked
// GetProcAddress, while another thread starts and stops the library again and
// again: every call must reach the real function whatever state the library is
// in, so every TRUE is real.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"

namespace {

typedef HANDLE(WINAPI *CreateFileAFn)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef BOOL(WINAPI *ReadFileFn)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI *WriteFileFn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef DWORD(WINAPI *SetFilePointerFn)(HANDLE, LONG, PLONG, DWORD);
typedef BOOL(WINAPI *CloseHandleFn)(HANDLE);

struct Calls {
    CreateFileAFn create;
    ReadFileFn read;
    WriteFileFn write;
    SetFilePointerFn seek;
    CloseHandleFn close;
};

const DWORD kRecord = 512;

// Record i: its number in every word, so that a record that is missing,
// repeated or short shows.
void FillRecord(uint32_t i, uint8_t *out)
{
    for (DWORD w = 0; w < kRecord / 4; ++w)
        std::memcpy(out + 4 * w, &i, 4);
}

struct WriterResult {
    uint32_t records = 0;         // records the calls said were written
    uint32_t falseResults = 0;    // calls that failed (allowed, never silent)
    uint32_t badReadBacks = 0;    // reads that said TRUE with other bytes
    uint32_t reopenFailures = 0;  // opens refused: a close that did not close
    std::string firstFault;
};

// Appends records; every 64 records closes the file, opens it again with no
// sharing (a CloseHandle that said TRUE without closing makes this fail) and
// reads the last record back.
void WriteAndRead(const Calls &k, const std::string &path, std::atomic<bool> &stop, WriterResult &out)
{
    std::vector<uint8_t> record(kRecord), back(kRecord);
    HANDLE f = k.create(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        out.firstFault = "first open failed";
        return;
    }
    while (!stop.load() || out.records < 2000) {
        FillRecord(out.records, record.data());
        DWORD n = 0xFFFFFFFF;
        if (!k.write(f, record.data(), kRecord, &n, nullptr)) {
            if (++out.falseResults > 1000)
                break;
            continue;
        }
        if (n != kRecord) {
            out.firstFault = "a TRUE write reported " + std::to_string(n) + " bytes";
            break;
        }
        ++out.records;
        if (out.records % 64 != 0)
            continue;
        k.close(f);
        f = k.create(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            ++out.reopenFailures;
            out.firstFault = "reopen failed with " + std::to_string(GetLastError());
            return;
        }
        if (k.seek(f, -static_cast<LONG>(kRecord), nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
            out.firstFault = "seek failed";
            break;
        }
        n = 0;
        if (!k.read(f, back.data(), kRecord, &n, nullptr))
            ++out.falseResults;
        else if (n != kRecord || back != record)
            ++out.badReadBacks;
    }
    k.close(f);
}

// Not inlined into the test: the compiler may keep the import slot's value
// from before the start in a register, and call the real GetProcAddress.
__attribute__((noinline)) Calls LookUpCalls()
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    Calls k;
    k.create = reinterpret_cast<CreateFileAFn>(reinterpret_cast<void *>(GetProcAddress(kernel, "CreateFileA")));
    k.read = reinterpret_cast<ReadFileFn>(reinterpret_cast<void *>(GetProcAddress(kernel, "ReadFile")));
    k.write = reinterpret_cast<WriteFileFn>(reinterpret_cast<void *>(GetProcAddress(kernel, "WriteFile")));
    k.seek = reinterpret_cast<SetFilePointerFn>(reinterpret_cast<void *>(GetProcAddress(kernel, "SetFilePointer")));
    k.close = reinterpret_cast<CloseHandleFn>(reinterpret_cast<void *>(GetProcAddress(kernel, "CloseHandle")));
    return k;
}

}  // namespace

TEST(RestartStress, EveryTrueIsRealWhileTheLibraryStartsAndStops)
{
    testhost::Library lib;
    ASSERT_TRUE(lib.Load());
    const std::string root = testhost::MakeTempDir("restart");
    lib.InitialRootDir(root.c_str());

    // While the hooks are in place GetProcAddress hands out the replacements.
    const Calls k = LookUpCalls();
    ASSERT_EQ(reinterpret_cast<void *>(k.write), reinterpret_cast<void *>(GetProcAddress(lib.module, "WF")));
    ASSERT_EQ(reinterpret_cast<void *>(k.close), reinterpret_cast<void *>(GetProcAddress(lib.module, "CH")));

    const std::string path = root + "-plain.bin";
    std::atomic<bool> stop{false};
    WriterResult result;
    struct Job {
        const Calls *k;
        const std::string *path;
        std::atomic<bool> *stop;
        WriterResult *result;
    } job{&k, &path, &stop, &result};
    struct Body {
        static DWORD WINAPI Run(void *p)
        {
            Job &j = *static_cast<Job *>(p);
            WriteAndRead(*j.k, *j.path, *j.stop, *j.result);
            return 0;
        }
    };
    LPTHREAD_START_ROUTINE WriterThread = &Body::Run;
    HANDLE writer = CreateThread(nullptr, 0, WriterThread, &job, 0, nullptr);
    ASSERT_NE(writer, nullptr);

    for (int cycle = 0; cycle < 100; ++cycle) {
        lib.Uninitial();
        lib.InitialRootDir(root.c_str());
    }
    lib.Uninitial();
    stop = true;
    ASSERT_EQ(WaitForSingleObject(writer, 60000), WAIT_OBJECT_0);
    CloseHandle(writer);

    EXPECT_EQ(result.firstFault, "");
    EXPECT_EQ(result.badReadBacks, 0u);
    EXPECT_EQ(result.reopenFailures, 0u);
    EXPECT_EQ(result.falseResults, 0u) << "a plain file's write never fails";
    ASSERT_GE(result.records, 2000u);

    // The file holds exactly the records the calls said were written.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(f, nullptr), result.records * kRecord);
    std::vector<uint8_t> record(kRecord), back(kRecord);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < result.records; ++i) {
        DWORD n = 0;
        FillRecord(i, record.data());
        if (!ReadFile(f, back.data(), kRecord, &n, nullptr) || n != kRecord || back != record)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "records missing or out of place";
    CloseHandle(f);
    DeleteFileA(path.c_str());
    testhost::RemoveTree(root);
}

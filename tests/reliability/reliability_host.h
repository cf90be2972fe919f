#pragma once
// A host process for the reliability tests: the library loaded, a root
// directory with contents made by the block-info writer, the page file kept in
// a directory of the test's own, and helpers that deliver a content's bytes
// through a download-engine handle as a host would.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "host_support.h"

namespace reliability {

const DWORD kPiece = 16384;

class HostProcess : public ::testing::Test {
protected:
    // Loads the library (no hooks yet) and makes the directories: base\<rootName>
    // is the root, base-pgf holds the page file.
    void Prepare(const std::string &rootName = "media")
    {
        ASSERT_TRUE(lib.Load());
        base = testhost::MakeTempDir("reliab");
        root = base + "\\" + rootName;
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr)) << root << " error " << GetLastError();
        pgf = base + "-pgf";
        CreateDirectoryA(pgf.c_str(), nullptr);
        pgfPath.reset(new testhost::ScopedWindowsIni("lmnetwork.ini", "vodnet", "pgfpath", pgf));
    }
    void Start()
    {
        lib.InitialRootDir(root.c_str());
        started = true;
    }
    void TearDown() override
    {
        if (started)
            lib.Uninitial();
        // Unloading closes the page file, which the process keeps open until
        // then, so that its directory can go too.
        if (lib.module)
            FreeLibrary(lib.module);
        pgfPath.reset();
        for (const std::wstring &f : wideFiles)
            DeleteFileW(f.c_str());
        if (!base.empty()) {
            testhost::RemoveTree(base);
            testhost::RemoveTree(pgf);
        }
    }

    // Writes every piece of the content through its download-engine path, in
    // order; true when every write was taken.
    static bool Deliver(const testhost::Content &content)
    {
        HANDLE h = CreateFileA(content.blockPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        bool ok = true;
        const DWORD size = static_cast<DWORD>(content.media.size());
        for (DWORD at = 0; at < size && ok; at += kPiece) {
            DWORD length = std::min(kPiece, size - at);
            DWORD written = 0;
            ok = SetFilePointer(h, static_cast<LONG>(at), nullptr, FILE_BEGIN) == at &&
                 WriteFile(h, content.media.data() + at, length, &written, nullptr) && written == length;
        }
        CloseHandle(h);
        return ok;
    }

    // A plain file outside the root holding bytes, for comparing with the
    // system's own answers.
    std::string PlainCopy(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        std::string path = base + "\\" + name;
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(f, INVALID_HANDLE_VALUE) << path;
        DWORD written = 0;
        if (f != INVALID_HANDLE_VALUE) {
            WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            CloseHandle(f);
        }
        EXPECT_EQ(written, bytes.size());
        return path;
    }

    testhost::Library lib;
    std::string base, root, pgf;
    std::vector<std::wstring> wideFiles;  // files the narrow clean-up cannot name
    std::unique_ptr<testhost::ScopedWindowsIni> pgfPath;
    bool started = false;
};

// Memory for a caller's buffer whose last `accessible` bytes end at a page
// without access, as a buffer too short for the count it is passed with.
class ShortBuffer {
public:
    explicit ShortBuffer(DWORD accessible)
    {
        const DWORD page = 4096;
        DWORD span = (accessible + page - 1) / page * page;
        region_ = static_cast<char *>(VirtualAlloc(nullptr, span + page, MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (region_ != nullptr && VirtualProtect(region_ + span, page, PAGE_NOACCESS, &old))
            data_ = region_ + span - accessible;
    }
    ~ShortBuffer()
    {
        if (region_)
            VirtualFree(region_, 0, MEM_RELEASE);
    }
    char *data() const { return data_; }

private:
    char *region_ = nullptr;
    char *data_ = nullptr;
};

}  // namespace reliability

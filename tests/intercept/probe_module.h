#pragma once
// Test helpers: probe DLLs loaded through this program's own (never patched)
// loader imports, their exports, and the memory facts the tests check.
#include <windows.h>

#include <string>

namespace quillon {
namespace test {

// A loaded probe DLL; unloaded again when the object goes.
class CProbeModule {
public:
    explicit CProbeModule(const char *name);
    ~CProbeModule();
    CProbeModule(const CProbeModule &) = delete;
    CProbeModule &operator=(const CProbeModule &) = delete;

    HMODULE Handle() const { return m_module; }
    // The export, or null (the test then fails where it is used).
    template <typename F> F Export(const char *name) const
    {
        return reinterpret_cast<F>(m_module != nullptr ? reinterpret_cast<void *>(GetProcAddress(m_module, name))
                                                       : nullptr);
    }

private:
    HMODULE m_module;
};

// The protection of the page that holds address.
DWORD ProtectionAt(const void *address);

// A temporary file with the given content; deleted when the object goes.
class CTempFile {
public:
    explicit CTempFile(const std::string &content);
    ~CTempFile();
    const std::wstring &Path() const { return m_path; }

private:
    std::wstring m_path;
};

// Real addresses through this program's own import of GetProcAddress.
void *KernelExport(const char *module, const char *name);

}  // namespace test
}  // namespace quillon

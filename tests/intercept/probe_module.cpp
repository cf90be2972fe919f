/*
 * Gives the interception tests loaded probe DLLs, page protections, temporary files and real
 * exports; a lookup that fails gives null or 0.
 */
#include "tests/intercept/probe_module.h"

namespace quillon {
namespace test {

CProbeModule::CProbeModule(const char *name) : m_module(LoadLibraryA(name)) { }

CProbeModule::~CProbeModule()
{
    if (m_module != nullptr)
        FreeLibrary(m_module);
}

DWORD ProtectionAt(const void *address)
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof info) != sizeof info)
        return 0;
    return info.Protect;
}

CTempFile::CTempFile(const std::string &content)
{
    wchar_t directory[MAX_PATH], path[MAX_PATH];
    if (GetTempPathW(MAX_PATH, directory) == 0 || GetTempFileNameW(directory, L"qih", 0, path) == 0)
        return;
    // GetTempFileNameW has already created the file, so the path is kept before the open: the
    // destructor then deletes it even when the open fails.
    m_path = path;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    // Opened with share mode 0, so a probe can open the file only after this close.
    CloseHandle(file);
}

CTempFile::~CTempFile()
{
    if (!m_path.empty())
        DeleteFileW(m_path.c_str());
}

void *KernelExport(const char *module, const char *name)
{
    HMODULE handle = GetModuleHandleA(module);
    return handle != nullptr ? reinterpret_cast<void *>(GetProcAddress(handle, name)) : nullptr;
}

}  // namespace test
}  // namespace quillon

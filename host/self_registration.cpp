#include "host/self_registration.h"

#include <cstdio>
#include <cstring>

#include "host/file_version_info.h"
#include "host/process.h"
#include "host/registry_key.h"
#include "host/version_compare.h"

namespace quillon {
namespace {

// "lumoraquillon" below HKEY_CLASSES_ROOT.
const char kKeyName[] = "lumoraquillon";
const char kKeyText[] = "lumoraquillon\\";

const DWORD kPathChars = 260;  // paths of modules and of the registration
const DWORD kRegisteredBuffer = 512;

// The registered path, when the key's default value can be read as text of at
// most kPathChars bytes; out holds it zero-terminated.
bool ReadRegisteredPath(char (&out)[kRegisteredBuffer])
{
    std::memset(out, 0, sizeof out);
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, kKeyText, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD length = kPathChars;
    LONG status = RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE *>(out), &length);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || length > kPathChars) {
        std::memset(out, 0, sizeof out);
        return false;
    }
    out[length] = 0;
    return true;
}

// This library's file, as GetModuleFileNameA gives it for the stored module
// handle. False without a handle or when the path does not fit: the host's own
// executable or a cut path must never be registered.
bool OwnPath(char (&out)[kPathChars + 1])
{
    std::memset(out, 0, sizeof out);
    if (g_module == nullptr)
        return false;
    DWORD n = GetModuleFileNameA(g_module, out, kPathChars);
    out[kPathChars] = 0;
    return n != 0 && n < kPathChars;
}

// The product version of the file at path as "%d.%d.%d.%d"; 0.0.0.0 when the
// file is missing or has no version resource.
void ProductVersionText(const char *path, char (&out)[32])
{
    CFileVersionInfo info(path);
    VersionParts v = info.GetProductVersion();
    info.FreeBlock();
    std::snprintf(out, sizeof out, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
}

void Register()
{
    char own[kPathChars + 1];
    if (!OwnPath(own))
        return;
    char registered[kRegisteredBuffer];
    if (ReadRegisteredPath(registered)) {
        char registeredVersion[32];
        char ownVersion[32];
        ProductVersionText(registered, registeredVersion);
        ProductVersionText(own, ownVersion);
        if (!CompareVersions(ownVersion, registeredVersion))
            return;
    }
    CRegistryKey key(kKeyName, HKEY_CLASSES_ROOT);
    key.SetValue("", "", CRegistryValue(own));
}

}  // namespace
}  // namespace quillon

STDAPI DllRegisterServer(void)
{
    try {
        quillon::Register();
    } catch (...) {
    }
    return S_OK;
}

STDAPI DllUnregisterServer(void)
{
    try {
        quillon::CRegistryKey key(quillon::kKeyName, HKEY_CLASSES_ROOT);
        key.DeleteKey("");
    } catch (...) {
    }
    return S_OK;
}

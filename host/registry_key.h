#pragma once
// Writing values and deleting keys below a registry root.
#include <windows.h>

#include <string>

namespace quillon {

// One registry value to write: zero-terminated text, a number or raw bytes.
// Layout: data (1032 bytes), length (u32, bytes of raw data), kind (u32).
class CRegistryValue {
public:
    enum Kind : DWORD {
        kExpandText = 0,  // REG_EXPAND_SZ, text length + 1 bytes
        kNumber = 1,      // REG_DWORD, 4 bytes
        kBytes = 2,       // REG_BINARY, the length field
        kText = 3,        // REG_SZ, text length + 1 bytes
    };
    static const DWORD kDataSize = 1032;
    static const DWORD kMaxText = 1029;  // characters kept from a text

    // Expandable text: at most kMaxText characters of text (null reads as "").
    explicit CRegistryValue(const char *text);
    static CRegistryValue Text(const char *text);
    static CRegistryValue Number(DWORD number);
    // At most kDataSize bytes of data are kept.
    static CRegistryValue Bytes(const void *data, DWORD length);

    Kind GetKind() const { return static_cast<Kind>(m_kind); }
    // The registry type, data and byte count that this value is written as.
    DWORD RegistryType() const;
    const BYTE *Data() const { return m_data; }
    DWORD ByteCount() const;

private:
    CRegistryValue() = default;
    void SetText(const char *text, Kind kind);

    BYTE m_data[kDataSize] = {};
    DWORD m_length = 0;
    DWORD m_kind = kExpandText;
};
static_assert(sizeof(CRegistryValue) == 1040, "CRegistryValue is 1040 bytes");

// A key path (always ending in a backslash) below a root key such as
// HKEY_CLASSES_ROOT. Keys are created and deleted by root + key path + subkey.
class CRegistryKey {
public:
    // A null or empty name gives "Software\AppConfig\".
    CRegistryKey(const char *name, HKEY root);

    const std::string &KeyPath() const { return m_keyPath; }

    // Creates root\keypath+subkey (a null subkey counts as empty) and writes the
    // value under valueName (null or "" is the default value). True when the
    // value was written.
    bool SetValue(const char *subkey, const char *valueName, const CRegistryValue &value) const;
    // Deletes root\keypath+subkey. False for a null subkey or when deletion fails.
    bool DeleteKey(const char *subkey) const;

private:
    std::string m_keyPath;
    HKEY m_root;
};

}  // namespace quillon

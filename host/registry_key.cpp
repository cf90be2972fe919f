/*
 * Builds registry values in a fixed buffer and writes them, or deletes keys, below a root key. A
 * value carries its kind, from which SetValue derives the registry type and byte count at the
 * moment of writing. Each key operation joins the stored key path and the subkey, and reports
 * failure as false.
 */
#include "host/registry_key.h"

#include <cstring>

namespace quillon {

CRegistryValue::CRegistryValue(const char *text)
{
    SetText(text, kExpandText);
}

void CRegistryValue::SetText(const char *text, Kind kind)
{
    std::memset(m_data, 0, sizeof m_data);
    size_t n = text == nullptr ? 0 : strnlen(text, kMaxText);
    // The empty string stands in for null because memcpy needs a valid pointer even for zero
    // bytes.
    std::memcpy(m_data, text == nullptr ? "" : text, n);
    m_data[n] = 0;
    m_length = 0;
    m_kind = kind;
}

CRegistryValue CRegistryValue::Text(const char *text)
{
    CRegistryValue v;
    v.SetText(text, kText);
    return v;
}

CRegistryValue CRegistryValue::Number(DWORD number)
{
    CRegistryValue v;
    // Stored little-endian, as REG_DWORD is.
    for (int i = 0; i < 4; ++i)
        v.m_data[i] = static_cast<BYTE>(number >> (8 * i));
    v.m_kind = kNumber;
    return v;
}

CRegistryValue CRegistryValue::Bytes(const void *data, DWORD length)
{
    CRegistryValue v;
    if (data == nullptr)
        length = 0;
    if (length > kDataSize)
        length = kDataSize;
    if (length != 0)
        std::memcpy(v.m_data, data, length);
    v.m_length = length;
    v.m_kind = kBytes;
    return v;
}

DWORD CRegistryValue::RegistryType() const
{
    switch (m_kind) {
    case kNumber:
        return REG_DWORD;
    case kBytes:
        return REG_BINARY;
    case kText:
        return REG_SZ;
    default:
        return REG_EXPAND_SZ;
    }
}

DWORD CRegistryValue::ByteCount() const
{
    switch (m_kind) {
    case kNumber:
        return 4;
    case kBytes:
        return m_length <= kDataSize ? m_length : kDataSize;
    default:
        // Text is measured from the data, as m_length stays 0 for it; the terminator counts, so
        // "abc" gives 4 and empty text 1.
        return static_cast<DWORD>(strnlen(reinterpret_cast<const char *>(m_data), kMaxText)) + 1;
    }
}

CRegistryKey::CRegistryKey(const char *name, HKEY root)
    : m_keyPath(name == nullptr || *name == 0 ? "Software\\AppConfig" : name), m_root(root)
{
    // The path is never empty here, so back() is valid.
    if (m_keyPath.back() != '\\')
        m_keyPath += '\\';
}

bool CRegistryKey::SetValue(const char *subkey, const char *valueName, const CRegistryValue &value) const
{
    std::string full = m_keyPath + (subkey == nullptr ? "" : subkey);
    HKEY key = nullptr;
    // Opens the key if it already exists; a key created here stays even when the write below
    // fails.
    if (RegCreateKeyA(m_root, full.c_str(), &key) != ERROR_SUCCESS)
        return false;
    bool written =
        RegSetValueExA(key, valueName, 0, value.RegistryType(), value.Data(), value.ByteCount()) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

bool CRegistryKey::DeleteKey(const char *subkey) const
{
    // Unlike SetValue, null is refused here, so it cannot select the key path itself for deletion.
    if (subkey == nullptr)
        return false;
    std::string full = m_keyPath + subkey;
    return RegDeleteKeyA(m_root, full.c_str()) == ERROR_SUCCESS;
}

}  // namespace quillon

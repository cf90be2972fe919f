// CRegistryValue encoding and CRegistryKey paths, written below a test key of
// HKEY_CURRENT_USER (never HKEY_CLASSES_ROOT).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/registry_key.h"

using quillon::CRegistryKey;
using quillon::CRegistryValue;

// A null or empty path selects the default path. A trailing backslash is added only where it is
// missing, so "a\b\" is not doubled.
TEST(CRegistryKey, KeyPathEndsInOneBackslash)
{
    EXPECT_EQ(CRegistryKey(nullptr, HKEY_CLASSES_ROOT).KeyPath(), "Software\\AppConfig\\");
    EXPECT_EQ(CRegistryKey("", HKEY_CLASSES_ROOT).KeyPath(), "Software\\AppConfig\\");
    EXPECT_EQ(CRegistryKey("lumoraquillon", HKEY_CLASSES_ROOT).KeyPath(), "lumoraquillon\\");
    EXPECT_EQ(CRegistryKey("a\\b\\", HKEY_CLASSES_ROOT).KeyPath(), "a\\b\\");
}

// The 1500 characters are cut to 1029, and the terminator makes 1030 bytes. A null text is just
// the terminator, 1 byte.
TEST(CRegistryValue, TextIsCutAt1029CharactersAndTerminated)
{
    std::string longText(1500, 'p');
    CRegistryValue v(longText.c_str());
    EXPECT_EQ(v.GetKind(), CRegistryValue::kExpandText);
    EXPECT_EQ(v.ByteCount(), 1030u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.Data())), std::string(1029, 'p'));

    CRegistryValue empty(nullptr);
    EXPECT_EQ(empty.ByteCount(), 1u);
    // The count of 5000 exceeds the 1500 characters behind the pointer. The bound of 1032 must
    // apply before the copy, or this call would read past the string.
    EXPECT_EQ(CRegistryValue::Bytes(longText.data(), 5000).ByteCount(), 1032u) << "raw bytes are bounded too";
}

namespace {

struct Read {
    LONG status;
    DWORD type;
    std::vector<BYTE> data;
};

// A missing key and a missing value both give ERROR_FILE_NOT_FOUND. Check status before data: when
// the key does not open, data still has its initial 2048 zero bytes.
Read ReadValue(HKEY root, const std::string &key, const char *name)
{
    Read r{ERROR_SUCCESS, 0, std::vector<BYTE>(2048)};
    HKEY h = nullptr;
    r.status = RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h);
    if (r.status != ERROR_SUCCESS)
        return r;
    DWORD size = static_cast<DWORD>(r.data.size());
    r.status = RegQueryValueExA(h, name, nullptr, &r.type, r.data.data(), &size);
    r.data.resize(r.status == ERROR_SUCCESS ? size : 0);
    RegCloseKey(h);
    return r;
}

}  // namespace

TEST(CRegistryKey, SetValueWritesEachKindAndDeleteKeyRemovesTheKey)
{
    // The process ID keeps runs at the same time from sharing a key.
    std::string base = "Software\\QuillonRegistryKeyTest" + std::to_string(GetCurrentProcessId());
    CRegistryKey key(base.c_str(), HKEY_CURRENT_USER);
    // Starts with a zero byte, which would end the value early if it were handled as text.
    const BYTE raw[3] = {0x00, 0xFF, 0x10};
    struct Case {
        const char *name;
        CRegistryValue value;
        DWORD type;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"expand", CRegistryValue("%TEMP%\\q"), REG_EXPAND_SZ, {'%', 'T', 'E', 'M', 'P', '%', '\\', 'q', 0}},
        {"number", CRegistryValue::Number(0x01020304), REG_DWORD, {4, 3, 2, 1}},
        {"bytes", CRegistryValue::Bytes(raw, 3), REG_BINARY, {0x00, 0xFF, 0x10}},
        {"text", CRegistryValue::Text("ab"), REG_SZ, {'a', 'b', 0}},
        {"", CRegistryValue("default"), REG_EXPAND_SZ, {'d', 'e', 'f', 'a', 'u', 'l', 't', 0}},
    };
    // The first SetValue also has to create "sub". The number 0x01020304 is stored low byte first
    // as 4, 3, 2, 1, and %TEMP% is read back unexpanded because RegQueryValueExA does not expand
    // it. The empty name is the default value.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(key.SetValue("sub", c.name, c.value));
        Read r = ReadValue(HKEY_CURRENT_USER, base + "\\sub", c.name);
        ASSERT_EQ(r.status, ERROR_SUCCESS);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.data, c.bytes);
    }
    // A null subkey writes on the key itself.
    ASSERT_TRUE(key.SetValue(nullptr, "top", CRegistryValue::Number(7)));
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, base, "top").type, static_cast<DWORD>(REG_DWORD));

    // Null is refused here, though SetValue takes it as the key itself; deleting the key itself
    // needs an explicit "". "sub" goes first, since RegDeleteKeyA does not remove a key with
    // subkeys.
    EXPECT_FALSE(key.DeleteKey(nullptr));
    EXPECT_TRUE(key.DeleteKey("sub"));
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, base + "\\sub", "text").status, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.DeleteKey("sub")) << "a missing key is not deleted";
    EXPECT_TRUE(key.DeleteKey(""));
    EXPECT_NE(ReadValue(HKEY_CURRENT_USER, base, "top").status, ERROR_SUCCESS);
}

// DllRegisterServer / DllUnregisterServer of libraries with chosen version
// resources (the sr_*.dll beside this program, built from the same registration
// code) and of quillon.dll itself, against HKEY_CLASSES_ROOT\lumoraquillon.
// Whatever the key held before is put back after every test.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kKey[] = "lumoraquillon";
typedef HRESULT(WINAPI *PFN_Register)(void);

// Holds three states apart: no key (keyExists false), a key without a default value (keyExists
// true, status ERROR_FILE_NOT_FOUND), and a key with a value, whose data counts only when status
// is ERROR_SUCCESS.
struct Value {
    bool keyExists = false;
    LONG status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

Value ReadDefault()
{
    Value v;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return v;
    v.keyExists = true;
    std::vector<BYTE> buf(4096);
    DWORD size = static_cast<DWORD>(buf.size());
    // The empty name means the key's default value. On success size is the stored byte count,
    // including a terminator if one was stored; a value above 4096 bytes gives ERROR_MORE_DATA and
    // leaves data empty.
    v.status = RegQueryValueExA(key, "", nullptr, &v.type, buf.data(), &size);
    if (v.status == ERROR_SUCCESS)
        v.data.assign(buf.begin(), buf.begin() + size);
    RegCloseKey(key);
    return v;
}

// The result is ignored because the key may well be missing. RegDeleteKeyA removes the values with
// the key, but refuses a key that has subkeys.
void DeleteKey()
{
    RegDeleteKeyA(HKEY_CLASSES_ROOT, kKey);
}

// Creates the key; with data, writes it as the default value of that type.
void WriteDefault(DWORD type, const std::vector<BYTE> *data)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, kKey, &key), ERROR_SUCCESS);
    if (data != nullptr) {
        // RegSetValueExA takes a zero byte just past a text value's data for
        // the terminator its caller forgot to count (as NT does), so what lies
        // beyond the vector's end would decide what is stored. A non-zero byte
        // there keeps the value exactly as given.
        std::vector<BYTE> padded(*data);
        padded.push_back('#');
        EXPECT_EQ(RegSetValueExA(key, "", 0, type, padded.data(), static_cast<DWORD>(data->size())), ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// The terminator is part of what a registry text stores: "ab" gives 3 bytes, or 2 with terminated
// false, which imitates a writer that left it out.
std::vector<BYTE> Bytes(const std::string &text, bool terminated = true)
{
    std::vector<BYTE> b(text.begin(), text.end());
    if (terminated)
        b.push_back(0);
    return b;
}

std::string BinFile(const char *name)
{
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe);
    return dir.substr(0, dir.find_last_of('\\') + 1) + name;
}

// A loaded library with its registration exports and its path as the system
// gives it for its module handle.
struct Library {
    // If the library does not load, the pointers stay null and the path empty, so a test must
    // check Ok before it calls Register or Unregister.
    HMODULE module = nullptr;
    PFN_Register Register = nullptr;
    PFN_Register Unregister = nullptr;
    std::string path;

    explicit Library(const char *name)
    {
        module = LoadLibraryA(name);
        if (module == nullptr)
            return;
        Register =
            reinterpret_cast<PFN_Register>(reinterpret_cast<void *>(GetProcAddress(module, "DllRegisterServer")));
        Unregister =
            reinterpret_cast<PFN_Register>(reinterpret_cast<void *>(GetProcAddress(module, "DllUnregisterServer")));
        char buf[MAX_PATH] = {};
        GetModuleFileNameA(module, buf, MAX_PATH);
        path = buf;
    }
    ~Library()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
    bool Ok() const { return Register != nullptr && Unregister != nullptr && !path.empty(); }
};

class Registration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the delete, so that TearDown, which also runs after a failed assertion, can
        // rebuild the earlier state. Each test then starts without the key.
        saved_ = ReadDefault();
        DeleteKey();
    }
    void TearDown() override
    {
        DeleteKey();
        // A key that had no readable default value comes back as a bare key; one that did not
        // exist stays deleted.
        if (saved_.keyExists)
            WriteDefault(saved_.type, saved_.status == ERROR_SUCCESS ? &saved_.data : nullptr);
    }
    Value saved_;
};

// These two stand in the type column of the table but are never written to the registry: they
// select how the row's starting state is made.
const DWORD kNoKey = 0xFFFFFFFF;     // no HKEY_CLASSES_ROOT\lumoraquillon
const DWORD kEmptyKey = 0xFFFFFFFE;  // the key without a default value

}  // namespace

TEST_F(Registration, ReplacesOnlyWithAStrictlyNewerProductVersion)
{
    // Product / file versions: sr_2_1_0_5 2.1.0.5 / 2.1.0.5, sr_2_1_0_12
    // 2.1.0.12 / 2.1.0.12, sr_2_1_0_12_f9 2.1.0.12 / 9.0.0.0, sr_2_1_3_0
    // 2.1.3.0 / 1.0.0.0, sr_2_1_2_99 2.1.2.99 / 5.0.0.0; sr_noversion and this
    // program have no version resource.
    const std::string v2105 = BinFile("sr_2_1_0_5.dll"), v21012 = BinFile("sr_2_1_0_12.dll"),
                      v21012f9 = BinFile("sr_2_1_0_12_f9.dll"), v2130 = BinFile("sr_2_1_3_0.dll"),
                      noVersion = BinFile("sr_noversion.dll"), self = BinFile("selfreg_register_test.exe");
    struct Row {
        const char *label;
        DWORD type;
        std::vector<BYTE> registered;
        const char *own;
        bool replaced;
    } rows[] = {
        {"no key: created", kNoKey, {}, "sr_2_1_0_5.dll", true},
        {"key without default value", kEmptyKey, {}, "sr_2_1_0_5.dll", true},
        {"2.1.0.12 replaces 2.1.0.5", REG_EXPAND_SZ, Bytes(v2105), "sr_2_1_0_12.dll", true},
        {"2.1.2.99 leaves 2.1.3.0", REG_EXPAND_SZ, Bytes(v2130), "sr_2_1_2_99.dll", false},
        {"equal, same file", REG_EXPAND_SZ, Bytes(v21012), "sr_2_1_0_12.dll", false},
        {"equal product, other file, newer file version", REG_EXPAND_SZ, Bytes(v21012), "sr_2_1_0_12_f9.dll", false},
        {"equal product, other file, older file version", REG_EXPAND_SZ, Bytes(v21012f9), "sr_2_1_0_12.dll", false},
        {"newer product, older file version", REG_EXPAND_SZ, Bytes(v21012f9), "sr_2_1_3_0.dll", true},
        {"REG_SZ is a registration", REG_SZ, Bytes(v2130), "sr_2_1_2_99.dll", false},
        {"REG_SZ without terminator", REG_SZ, Bytes(v2130, false), "sr_2_1_2_99.dll", false},
        {"REG_BINARY counts as none", REG_BINARY, Bytes(v2130), "sr_2_1_2_99.dll", true},
        {"REG_DWORD counts as none", REG_DWORD, {1, 0, 0, 0}, "sr_2_1_2_99.dll", true},
        {"registered file missing", REG_EXPAND_SZ, Bytes(BinFile("gone.dll")), "sr_2_1_0_5.dll", true},
        {"registered file without version", REG_EXPAND_SZ, Bytes(noVersion), "sr_2_1_0_5.dll", true},
        {"neither file has a version", REG_EXPAND_SZ, Bytes(self), "sr_noversion.dll", false},
        {"registered text longer than read", REG_SZ, Bytes("C:\\" + std::string(600, 'a')), "sr_2_1_2_99.dll", true},
        {"no translation table", REG_EXPAND_SZ, Bytes(v2130), "sr_notrans.dll", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        // The previous row leaves its own result in the key, so each row starts from nothing.
        DeleteKey();
        if (row.type == kEmptyKey)
            WriteDefault(0, nullptr);
        else if (row.type != kNoKey)
            WriteDefault(row.type, &row.registered);

        Library own(row.own);
        ASSERT_TRUE(own.Ok()) << row.own;
        // Leaving a newer or equal registration in place is also a success, so the return value
        // does not tell whether anything was written. Only the key read back below does.
        EXPECT_EQ(own.Register(), S_OK);

        Value after = ReadDefault();
        ASSERT_TRUE(after.keyExists);
        ASSERT_EQ(after.status, ERROR_SUCCESS);
        if (row.replaced) {
            EXPECT_EQ(after.type, static_cast<DWORD>(REG_EXPAND_SZ));
            EXPECT_EQ(after.data, Bytes(own.path));
        } else {
            // The type is checked too: a REG_SZ registration that is kept must not be rewritten as
            // REG_EXPAND_SZ.
            EXPECT_EQ(after.type, row.type);
            EXPECT_EQ(after.data, row.registered);
        }
    }
}

// Runs through one life of the key, so the order matters: each step starts from the state that the
// one before it left.
TEST_F(Registration, QuillonRegistersItsOwnPathAndUnregisters)
{
    Library lib("quillon.dll");
    ASSERT_TRUE(lib.Ok());

    EXPECT_EQ(lib.Unregister(), S_OK) << "no key: nothing to delete, still S_OK";
    EXPECT_FALSE(ReadDefault().keyExists);

    EXPECT_EQ(lib.Register(), S_OK);
    Value v = ReadDefault();
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(v.data, Bytes(lib.path));

    // A registration without a version resource is replaced by quillon.dll's.
    const std::vector<BYTE> noVersion = Bytes(BinFile("sr_noversion.dll"));
    // The registered file has no version, so the outcome does not depend on which version
    // quillon.dll carries.
    WriteDefault(REG_SZ, &noVersion);
    EXPECT_EQ(lib.Register(), S_OK);
    EXPECT_EQ(ReadDefault().data, Bytes(lib.path));

    EXPECT_EQ(lib.Unregister(), S_OK);
    EXPECT_FALSE(ReadDefault().keyExists);
    // The key is already gone, so this repeats the first case after a real registration.
    EXPECT_EQ(lib.Unregister(), S_OK);
    EXPECT_FALSE(ReadDefault().keyExists);
}

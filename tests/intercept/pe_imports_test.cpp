// The import walker on image buffers: a well-formed image and a table of
// corruptions, each of which must give a clean result without reading outside
// the buffer (the native build runs this under AddressSanitizer), in both the
// PE32 and the PE32+ form. Also the slot rule with push stubs on synthetic memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "intercept/pe_imports.h"
#include "intercept/slot_match.h"

namespace quillon {
namespace {

// Builds small PE images byte by byte, damages them one way at a time and compares the tables the
// import walker reports with expected text lines. WellFormedImage lays out the tables, a damage
// function patches a few bytes, and Walk copies the result into its own buffer, runs Open and then
// Next until it ends, and returns one string per table. The later tests leave images behind: they
// check how import names are classed against a hook's module, and how a slot's value is matched
// directly or through a push stub read from CFakeMemory. Offsets are hard-coded, so moving one
// table means checking the rows that patch it.
constexpr uint32_t kLoad = 0x10000000;  // where the test image is "mapped"
constexpr uint32_t kImageSize = 0x3000;
constexpr uint32_t kNt = 0x80;
constexpr uint32_t kOptional = kNt + 24;
// The data directories follow 96 bytes of PE32 optional header: 0x80 + 24 + 96 = 0xF8. Entry 1
// (imports) is then at 0x100 and entry 13 (delay imports) at 0x160.
constexpr uint32_t kDirectories = kOptional + 96;
constexpr uint32_t kDirectoriesPlus = kOptional + 112;  // PE32+
constexpr uint32_t kImportDir = 0x1000;
constexpr uint32_t kDelayDir = 0x1100;

using Image = std::vector<uint8_t>;

// Writes the low byte first whatever the host's byte order, and needs no alignment. There is no
// bounds check, so at + 3 must lie inside the image; resize the image before writing further out.
void Put32(Image &image, uint32_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put16(Image &image, uint32_t at, uint16_t value)
{
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}
// The low half goes first, so a later Put32 at + 4 changes just the high half of an 8-byte slot.
void Put64(Image &image, uint32_t at, uint64_t value)
{
    Put32(image, at, static_cast<uint32_t>(value));
    Put32(image, at + 4, static_cast<uint32_t>(value >> 32));
}
// Copies the terminator too, so the text ends correctly even over bytes that were not 0.
void PutText(Image &image, uint32_t at, const char *text)
{
    memcpy(&image[at], text, strlen(text) + 1);
}

// A PE32 image with two import descriptors (KERNEL32.dll: 3 slots, user32.dll:
// 1 slot) and two delay descriptors (kernelbase.dll by RVA: 2 slots; an api set
// by address, old style: 1 slot). The PE32+ form has the same tables with
// 8-byte slots (at 0x1400, 0x1440, 0x1480, 0x14C0 too) whose high halves are set.
Image WellFormedImage(bool plus = false)
{
    // Zero filling matters: the bytes after each table, name and descriptor list serve as their
    // terminators without being written.
    Image image(kImageSize, 0);
    const uint32_t directories = plus ? kDirectoriesPlus : kDirectories;
    Put16(image, 0, 0x5A4D);
    Put32(image, 0x3C, kNt);
    Put32(image, kNt, 0x00004550);
    Put16(image, kNt + 4, plus ? 0x8664 : 0x14C);
    // The optional header's size covers all 16 directory entries: 96 + 16 * 8 = 224 for PE32, 112
    // + 16 * 8 = 240 for PE32+. Lowering it hides the entries past the new end.
    Put16(image, kNt + 4 + 16, plus ? 240 : 224);
    Put16(image, kOptional, plus ? 0x20B : 0x10B);
    // SizeOfImage is at offset 56 in both forms, so this line needs no distinction between them.
    Put32(image, kOptional + 56, kImageSize);
    // The number of directory entries is the field just before the directories: offset 92 in PE32,
    // 108 in PE32+.
    Put32(image, directories - 4, 16);
    Put32(image, directories + 8 * 1, kImportDir);
    // Room for two 20-byte descriptors and the all-zero one that ends the list. The delay
    // directory is sized the same way with 32-byte descriptors.
    Put32(image, directories + 8 * 1 + 4, 3 * 20);
    Put32(image, directories + 8 * 13, kDelayDir);
    Put32(image, directories + 8 * 13 + 4, 3 * 32);
    // A slot's value; in PE32+ its high half is not 0, so that a walk that reads
    // 4-byte slots finds other tables.
    auto slot = [&](uint32_t at, uint32_t value) {
        // Three PE32+ slots read 4 bytes at a time would show six non-zero values, 0x7B600000, 1,
        // 0x7B600001, 1 and so on, and give a count of 6 instead of 3.
        if (plus)
            Put64(image, at, 0x100000000ull | value);
        else
            Put32(image, at, value);
    };

    // Offset 12 of an import descriptor is the name's RVA and offset 16 the RVA of its address
    // table. The other fields stay 0, so the walker has to find each table from these two alone.
    Put32(image, kImportDir + 12, 0x1800);
    Put32(image, kImportDir + 16, 0x1400);
    Put32(image, kImportDir + 20 + 12, 0x1820);
    Put32(image, kImportDir + 20 + 16, 0x1440);
    PutText(image, 0x1800, "KERNEL32.dll");
    PutText(image, 0x1820, "user32.dll");
    const uint32_t step = plus ? 8 : 4;
    for (uint32_t i = 0; i < 3; ++i)
        slot(0x1400 + step * i, 0x7B600000 + i);
    slot(0x1440, 0x7E000000);

    Put32(image, kDelayDir, 1);  // RVA form
    Put32(image, kDelayDir + 4, 0x1840);
    Put32(image, kDelayDir + 12, 0x1480);
    Put32(image, kDelayDir + 32, 0);  // address form
    // In the address form the fields hold load address plus RVA, so the load address given to Walk
    // must be kLoad for this to come back as 0x1860.
    Put32(image, kDelayDir + 32 + 4, kLoad + 0x1860);
    Put32(image, kDelayDir + 32 + 12, kLoad + 0x14C0);
    PutText(image, 0x1840, "kernelbase.dll");
    PutText(image, 0x1860, "api-ms-win-core-file-l1-1-0.dll");
    slot(0x1480, kLoad + 0x2000);
    slot(0x1480 + step, kLoad + 0x2010);
    slot(0x14C0, kLoad + 0x2020);
    return image;
}

// What a walk yields, as "name:iat:count[:delay]" lines (":8" after the count
// for 8-byte slots); "no image" when Open fails.
std::vector<std::string> Walk(const Image &source, size_t size, uint64_t load = kLoad)
{
    // A buffer of exactly `size` bytes, so that any read past it is caught.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size > 0 ? size : 1]);
    // With size 0 nothing is copied; the one byte allocated just gives Open a real pointer
    // together with a length of 0.
    if (size > 0)
        memcpy(buffer.get(), source.data(), size);
    CPeImportWalker walker;
    // A refused image and an accepted one without tables are different results: the first gives
    // "no image", the second an empty list.
    if (!walker.Open(buffer.get(), size, load))
        return {"no image"};
    std::vector<std::string> tables;
    CPeImportTable table;
    while (walker.Next(&table)) {
        char line[400];
        // %x prints lower-case digits without a prefix, so a table at 0x14C0 reads "14c0" in the
        // expected lines. The text is copied into a string, so the result does not depend on the
        // buffer, which is freed on return.
        snprintf(line, sizeof line, "%s:%x:%u%s%s", table.dllName, table.iatRva, table.slotCount,
                 table.slotSize == 8 ? ":8" : "", table.delayLoad ? ":delay" : "");
        tables.push_back(line);
    }
    return tables;
}

// The order is part of the expectation: import descriptors first, then delay descriptors, each in
// directory order. The lists below pick rows by index, so reordering these changes their meaning.
const std::vector<std::string> kAllTables = {"KERNEL32.dll:1400:3", "user32.dll:1440:1", "kernelbase.dll:1480:2:delay",
                                             "api-ms-win-core-file-l1-1-0.dll:14c0:1:delay"};

TEST(PeImportWalker, WellFormedImageYieldsImportThenDelayTables)
{
    const Image image = WellFormedImage();
    EXPECT_EQ(Walk(image, image.size()), kAllTables);
}

struct Corruption {
    const char *what;
    std::function<void(Image &)> damage;
    // 0 means the whole image only for a row that has a damage function. A row without one passes
    // its size as it stands, which is how the empty buffer row really gives 0 bytes.
    size_t size;  // bytes given to the walker; 0: all
    std::vector<std::string> expected;
};

const std::vector<std::string> kNoImage = {"no image"};
const std::vector<std::string> kNone = {};
// Copied from kAllTables during static initialisation, which runs in order of definition within a
// source file. kAllTables must therefore stay above this, and both above kCorruptions.
const std::vector<std::string> kDelayOnly = {kAllTables[2], kAllTables[3]};
const std::vector<std::string> kImportsOnly = {kAllTables[0], kAllTables[1]};

// Damage costs no more than it touches. Broken headers refuse the image, a bad directory loses its
// own tables, and a bad name or slot table loses one descriptor while the walk goes on. A
// descriptor with name 0 is different: it ends its directory, so user32.dll behind it is lost as
// well. Many rows sit right at a limit, such as 95 bytes of optional header where 96 are needed,
// or a directory size of 19 where a descriptor takes 20.
const Corruption kCorruptions[] = {
    {"buffer shorter than a DOS header", nullptr, 0x30, kNoImage},
    {"empty buffer", nullptr, 0, kNoImage},
    {"no MZ", [](Image &i) { Put16(i, 0, 0x4D5A); }, 0, kNoImage},
    {"e_lfanew past the buffer", [](Image &i) { Put32(i, 0x3C, kImageSize - 2); }, 0, kNoImage},
    {"e_lfanew wrapping around", [](Image &i) { Put32(i, 0x3C, 0xFFFFFFFE); }, 0, kNoImage},
    {"no PE signature", [](Image &i) { Put32(i, kNt, 0x00004551); }, 0, kNoImage},
    {"unknown optional header magic", [](Image &i) { Put16(i, kOptional, 0x20C); }, 0, kNoImage},
    {"optional header too small", [](Image &i) { Put16(i, kNt + 4 + 16, 95); }, 0, kNoImage},
    {"SizeOfImage below the headers", [](Image &i) { Put32(i, kOptional + 56, 0x100); }, 0, kNoImage},
    {"buffer ends inside the NT headers", nullptr, kOptional + 40, kNoImage},
    {"buffer ends inside the directories", nullptr, kDirectories + 12, kNone},
    {"too few directory entries", [](Image &i) { Put32(i, kOptional + 92, 2); }, 0, kImportsOnly},
    {"optional header without the delay entry", [](Image &i) { Put16(i, kNt + 4 + 16, 96 + 8 * 13); }, 0, kImportsOnly},
    {"import directory past SizeOfImage", [](Image &i) { Put32(i, kDirectories + 8, kImageSize - 8); }, 0, kDelayOnly},
    {"import directory size wrapping around", [](Image &i) { Put32(i, kDirectories + 12, 0xFFFFFFF0); }, 0, kDelayOnly},
    {"delay directory past the buffer", [](Image &i) { Put32(i, kDirectories + 8 * 13, 0x2FF0); }, 0, kImportsOnly},
    {"SizeOfImage cuts the tables off", [](Image &i) { Put32(i, kOptional + 56, 0x1080); }, 0, kNone},
    {"buffer ends before the names", nullptr, 0x1800, kNone},
    {"import directory too small for one descriptor", [](Image &i) { Put32(i, kDirectories + 12, 19); }, 0, kDelayOnly},
    {"name outside the image",
     [](Image &i) { Put32(i, kImportDir + 12, 0x7FFFFFFF); },
     0,
     {kAllTables[1], kAllTables[2], kAllTables[3]}},
    {"name without terminator before the end",
     [](Image &i) {
         // The name starts at 0x2FFC and its four letters fill the image to the last byte, so a
         // search for the terminator has to stop at the end.
         Put32(i, kImportDir + 12, kImageSize - 4);
         memset(&i[kImageSize - 4], 'A', 4);
     },
     0,
     {kAllTables[1], kAllTables[2], kAllTables[3]}},
    {"name longer than a path",
     [](Image &i) {
         // This name does end, since the byte after the 300 letters is still 0; it is dropped for
         // its length alone. The second descriptor is patched, so the user32.dll table is the one
         // missing.
         memset(&i[0x2100], 'a', 300);
         Put32(i, kImportDir + 20 + 12, 0x2100);
     },
     0,
     {kAllTables[0], kAllTables[2], kAllTables[3]}},
    {"empty name", [](Image &i) { i[0x1800] = 0; }, 0, {kAllTables[1], kAllTables[2], kAllTables[3]}},
    {"table not aligned",
     [](Image &i) { Put32(i, kImportDir + 16, 0x1401); },
     0,
     {kAllTables[1], kAllTables[2], kAllTables[3]}},
    {"table without terminator inside the image",
     [](Image &i) {
         // The table starts at 0x2FF8 and its two non-zero slots end exactly at 0x3000, which
         // leaves no room for a terminator. The whole table is dropped, not reported with 2 slots.
         Put32(i, kImportDir + 16, kImageSize - 8);
         Put32(i, kImageSize - 8, 1);
         Put32(i, kImageSize - 4, 2);
     },
     0,
     {kAllTables[1], kAllTables[2], kAllTables[3]}},
    {"table outside the image",
     [](Image &i) { Put32(i, kImportDir + 20 + 16, 0xFFFFFFFC); },
     0,
     {kAllTables[0], kAllTables[2], kAllTables[3]}},
    {"table with no first thunk",
     [](Image &i) { Put32(i, kImportDir + 16, 0); },
     0,
     {kAllTables[1], kAllTables[2], kAllTables[3]}},
    {"terminating descriptor first", [](Image &i) { Put32(i, kImportDir + 12, 0); }, 0, kDelayOnly},
    {"old-style delay address below the image",
     [](Image &i) { Put32(i, kDelayDir + 32 + 4, 0x100); },
     0,
     {kAllTables[0], kAllTables[1], kAllTables[2]}},
    {"delay directory of one descriptor and no terminator",
     [](Image &i) {
         // The size now covers the first delay descriptor only. Running out of directory ends the
         // list just as a zero descriptor does, so kernelbase.dll is still reported.
         Put32(i, kDirectories + 8 * 13 + 4, 32);
         Put32(i, kDelayDir + 32 + 4, 0xDEADBEEF);  // past the directory: not read as a descriptor
     },
     0,
     {kAllTables[0], kAllTables[1], kAllTables[2]}},
};

TEST(PeImportWalker, CorruptImagesGiveCleanResults)
{
    for (const Corruption &c : kCorruptions) {
        SCOPED_TRACE(c.what);
        // Every row damages a fresh image, so no row sees the damage of another.
        Image image = WellFormedImage();
        if (c.damage)
            c.damage(image);
        // Keeps an explicit size, and the 0 of a row without damage; any other row walks the full
        // image.
        EXPECT_EQ(Walk(image, c.size != 0 || c.damage == nullptr ? c.size : image.size()), c.expected);
    }
}

TEST(PeImportWalker, EveryTruncationOfTheImageStaysInsideTheBuffer)
{
    for (bool plus : {false, true}) {
        const Image image = WellFormedImage(plus);
        // Both ends count: size 0 and the complete image are walked too. The results are ignored
        // here because they change with the cut.
        for (size_t size = 0; size <= image.size(); ++size)
            Walk(image, size);  // the sanitizer build catches any read past the buffer
        // The last name starts at 0x1860 and takes 32 bytes with its terminator, so 0x1880 is the
        // smallest buffer that holds everything. SizeOfImage still says 0x3000: a buffer shorter
        // than the image must not lose tables that lie wholly inside it.
        EXPECT_EQ(Walk(image, 0x1880).size(), kAllTables.size());  // all lies below 0x1880
    }
}

const std::vector<std::string> kAllTablesPlus = {"KERNEL32.dll:1400:3:8", "user32.dll:1440:1:8",
                                                 "kernelbase.dll:1480:2:8:delay",
                                                 "api-ms-win-core-file-l1-1-0.dll:14c0:1:8:delay"};

TEST(PeImportWalker, Pe32PlusImagesHaveEightByteSlots)
{
    EXPECT_EQ(Walk(WellFormedImage(true), kImageSize), kAllTablesPlus);

    struct Case {
        const char *what;
        // Unlike in kCorruptions, this is called without a check, so each row needs a function;
        // calling an empty std::function throws.
        std::function<void(Image &)> damage;
        std::vector<std::string> expected;
    } cases[] = {
        // A terminator is 8 zero bytes: a slot whose low half is 0 is a slot.
        {"slot with only its high half set",
         [](Image &i) { Put64(i, 0x1408, 0x100000000ull); },
         {"KERNEL32.dll:1400:3:8", kAllTablesPlus[1], kAllTablesPlus[2], kAllTablesPlus[3]}},
        {"terminator with its high half set",
         [](Image &i) { Put32(i, 0x1400 + 3 * 8 + 4, 1); },
         {"KERNEL32.dll:1400:4:8", kAllTablesPlus[1], kAllTablesPlus[2], kAllTablesPlus[3]}},
        {"table aligned to 4 only",
         [](Image &i) { Put32(i, kImportDir + 16, 0x1404); },
         {kAllTablesPlus[1], kAllTablesPlus[2], kAllTablesPlus[3]}},
        {"optional header of PE32's size", [](Image &i) { Put16(i, kNt + 4 + 16, 111); }, kNoImage},
        {"one directory entry, counted at offset 108", [](Image &i) { Put32(i, kDirectoriesPlus - 4, 1); }, kNone},
        {"delay entry past the optional header",
         [](Image &i) { Put16(i, kNt + 4 + 16, 112 + 8 * 13); },
         {kAllTablesPlus[0], kAllTablesPlus[1]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image image = WellFormedImage(true);
        c.damage(image);
        EXPECT_EQ(Walk(image, image.size()), c.expected);
    }
    // Old-style delay descriptors hold 32-bit addresses: an image mapped above
    // 4 GiB has none that point into it, not even one that matches the low half
    // of its address.
    constexpr uint64_t kHighLoad = 0x140000000ull;
    Image high = WellFormedImage(true);
    // The low half of the load address is 0x40000000, so this stores 0x40001860. Arithmetic cut to
    // 32 bits would turn it into RVA 0x1860 and report the table; compared with the full load
    // address it lies below the image, and the descriptor is dropped.
    Put32(high, kDelayDir + 32 + 4, static_cast<uint32_t>(kHighLoad) + 0x1860);
    Put32(high, kDelayDir + 32 + 12, static_cast<uint32_t>(kHighLoad) + 0x14C0);
    EXPECT_EQ(Walk(high, kImageSize, kHighLoad),
              (std::vector<std::string>{kAllTablesPlus[0], kAllTablesPlus[1], kAllTablesPlus[2]}));
}

TEST(PeImportWalker, RunawayTablesAreCut)
{
    Image image = WellFormedImage();
    image.resize(0x30000, 0);
    // SizeOfImage has to grow with the buffer, or the table at 0x4000 would be dropped for lying
    // outside the image and the slot limit would go untested.
    Put32(image, kOptional + 56, static_cast<uint32_t>(image.size()));
    // A table of more slots than any real module imports from one module.
    Put32(image, kImportDir + 16, 0x4000);
    // Writes kMaxSlots + 1 used slots, one more than allowed. They must fit between 0x4000 and
    // 0x30000, which is room for 45056 slots; raising the limit near that needs a larger image.
    for (uint32_t i = 0; i <= CPeImportWalker::kMaxSlots; ++i)
        Put32(image, 0x4000 + 4 * i, 1);
    // A table over the limit is left out whole rather than shortened, and the descriptors after it
    // are still walked.
    EXPECT_EQ(Walk(image, image.size()), (std::vector<std::string>{kAllTables[1], kAllTables[2], kAllTables[3]}));

    // A directory of more descriptors than the limit: the walk stops there.
    Image many = WellFormedImage();
    many.resize(0x30000, 0);
    Put32(many, kOptional + 56, static_cast<uint32_t>(many.size()));
    // Ten more than the limit, at 20 bytes each from 0x8000. The image has room for 8192
    // descriptors there, so a much higher limit needs a larger resize.
    const uint32_t count = CPeImportWalker::kMaxDescriptors + 10;
    Put32(many, kDirectories + 8, 0x8000);
    Put32(many, kDirectories + 12, 20 * count);
    for (uint32_t i = 0; i < count; ++i) {
        // All descriptors share one name and one slot table, which is allowed: each still counts
        // as a table of its own.
        Put32(many, 0x8000 + 20 * i + 12, 0x1800);
        Put32(many, 0x8000 + 20 * i + 16, 0x1400);
    }
    const std::vector<std::string> tables = Walk(many, many.size());
    // Reaching the limit ends the import directory only; the delay directory is walked afterwards
    // as usual.
    EXPECT_EQ(tables.size(), CPeImportWalker::kMaxDescriptors + 2u);  // + the two delay tables
}

// Named means the same module name, ignoring case. System is given only to a kernel32 hook, for
// kernelbase.dll and names starting with api-ms-win-core-. The None rows guard the edges: another
// api set family, a missing extension, extra text after the name, and a null hook name.
TEST(ImportNames, KernelHooksAlsoCoverKernelBaseAndCoreApiSets)
{
    struct Case {
        const char *hook, *descriptor;
        ImportNameMatch expected;
    } cases[] = {
        {"KERNEL32.dll", "kernel32.dll", ImportNameMatch::Named},
        {"KERNEL32.dll", "KERNEL32.DLL", ImportNameMatch::Named},
        {"Kernel32.dll", "Kernel32.dll", ImportNameMatch::Named},
        {"KERNEL32.dll", "KERNELBASE.dll", ImportNameMatch::System},
        {"kernel32.dll", "API-MS-WIN-CORE-FILE-L1-1-0.dll", ImportNameMatch::System},
        {"KERNEL32.dll", "api-ms-win-core-libraryloader-l1-2-0.dll", ImportNameMatch::System},
        {"KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll", ImportNameMatch::None},
        {"KERNEL32.dll", "ext-ms-win-core-file.dll", ImportNameMatch::None},
        {"KERNEL32.dll", "kernel32", ImportNameMatch::None},
        {"KERNEL32.dll", "kernel32.dll.evil", ImportNameMatch::None},
        {"user32.dll", "kernelbase.dll", ImportNameMatch::None},
        {"user32.dll", "USER32.DLL", ImportNameMatch::Named},
        {nullptr, "kernel32.dll", ImportNameMatch::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClassifyImportName(c.hook, c.descriptor), c.expected)
            << (c.hook ? c.hook : "(null)") << " / " << c.descriptor;
}

// Synthetic memory: a few readable byte ranges.
class CFakeMemory : public CMemoryReader {
public:
    // Mapping the same start address again replaces the earlier range.
    void Map(uint64_t address, std::vector<uint8_t> bytes) { m_ranges[address] = std::move(bytes); }
    // The read must fit inside one range: one that runs past its end fails, even if another range
    // begins there, and leaves the output untouched. Addresses are 64 bits wide, so an end beyond
    // 4 GiB does not wrap to 0.
    bool Read(uint64_t address, void *out, size_t n) const override
    {
        for (const auto &range : m_ranges) {
            const uint64_t start = range.first, end = start + range.second.size();
            if (address >= start && address + static_cast<uint64_t>(n) <= end) {
                memcpy(out, range.second.data() + (address - start), n);
                return true;
            }
        }
        return false;
    }

private:
    std::map<uint64_t, std::vector<uint8_t>> m_ranges;
};

// The limit decides whether a slot value may be a stub: only code above it is looked at. kReal and
// kSystem both lie below.
constexpr uint64_t kMaxApp = 0x7FFEFFFF;
constexpr uint64_t kReal = 0x7B60AE9C;
constexpr uint64_t kSystem = 0x7B0171D0;

TEST(ImportSlotRule, DirectSlotsAndPushStubs)
{
    CFakeMemory memory;
    // 0x68 is push with a 4-byte operand, stored low byte first: 9C AE 60 7B is 0x7B60AE9C, which
    // is kReal.
    memory.Map(0x80001000, {0x68, 0x9C, 0xAE, 0x60, 0x7B, 0xC3});  // push kReal; ret
    memory.Map(0x80002000, {0xE9, 0x9C, 0xAE, 0x60, 0x7B});        // jmp: not a push stub
    // Pushes the same kReal as the real stub, so only its address, below the limit, can keep it
    // from matching.
    memory.Map(0x00401000, {0x68, 0x9C, 0xAE, 0x60, 0x7B});        // below the limit
    // The instruction needs 5 bytes, but only 4 are left before 4 GiB.
    memory.Map(0xFFFFFFFC, {0x68, 0x00, 0x00, 0x00});              // would run past 4 GiB
    const uint64_t wanted[] = {kReal, kSystem};
    struct Case {
        const char *what;
        uint64_t value;
        bool matches;
        // Where a patch would be written and what is there now. For a direct match that is the
        // slot, 0x5000; for a stub it is the push operand, one byte after the opcode: 0x80001000
        // gives 0x80001001.
        uint64_t location, current;
        bool inStub;
    } cases[] = {
        {"holds the real address", kReal, true, 0x5000, kReal, false},
        {"holds the system address", kSystem, true, 0x5000, kSystem, false},
        {"holds something else", 0x7B600000, false, 0, 0, false},
        {"holds 0", 0, false, 0, 0, false},
        {"push stub above the limit", 0x80001000, true, 0x80001001, kReal, true},
        {"other opcode above the limit", 0x80002000, false, 0, 0, false},
        {"push below the limit is not a stub", 0x00401000, false, 0, 0, false},
        {"unreadable stub", 0x90000000, false, 0, 0, false},
        {"stub at the end of the address space", 0xFFFFFFFC, false, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CSlotTarget target{};
        ASSERT_EQ(MatchImportSlot(0x5000, 4, c.value, wanted, 2, kMaxApp, memory, &target), c.matches);
        // The target is checked only after a match, so the zeros in the other rows are fillers,
        // not expectations.
        if (c.matches) {
            EXPECT_EQ(target.location, c.location);
            EXPECT_EQ(target.current, c.current);
            EXPECT_EQ(target.inStub, c.inStub);
            EXPECT_EQ(target.size, 4u);
        }
    }
    // A wanted address of 0 must not match an empty slot, even though the values are equal.
    const uint64_t zero[] = {0};
    CSlotTarget target{};
    EXPECT_FALSE(MatchImportSlot(0x5000, 4, 0, zero, 1, kMaxApp, memory, &target));

    // Gives the pushed address for a stub and otherwise returns its argument unchanged, so callers
    // can pass any address, such as kReal, which is not even mapped here.
    EXPECT_EQ(FollowPushStub(0x80001000, kMaxApp, memory), kReal);
    EXPECT_EQ(FollowPushStub(0x80002000, kMaxApp, memory), 0x80002000u);
    EXPECT_EQ(FollowPushStub(kReal, kMaxApp, memory), kReal);
}

// A 64-bit process: 8-byte slots compared whole, and no push stubs, since
// nothing at a 32-bit address lies above the highest application address.
TEST(ImportSlotRule, SixtyFourBitSlots)
{
    constexpr uint64_t kMaxApp64 = 0x7FFFFFFEFFFFull;
    constexpr uint64_t kReal64 = 0x7FFB60AE9C00ull;
    CFakeMemory memory;
    memory.Map(0x80001000, {0x68, 0x9C, 0xAE, 0x60, 0x7B, 0xC3});         // push imm32 below the limit
    memory.Map(0x800000001000ull, {0x68, 0x9C, 0xAE, 0x60, 0x7B, 0xC3});  // and above it
    // The second wanted address is what both stubs push and also the low half of the ordinal row.
    // Following a stub, or comparing only 32 bits, would therefore produce a match and fail the
    // test.
    const uint64_t wanted[] = {kReal64, 0x7B60AE9C};
    struct Case {
        const char *what;
        uint64_t value;
        bool matches;
    } cases[] = {
        {"holds the real address", kReal64, true},
        {"same low half, other high half", 0x7FFC60AE9C00ull, false},
        {"an ordinal entry with the low half wanted", 0x800000007B60AE9Cull, false},
        {"push imm32 below the 64-bit limit", 0x80001000, false},
        {"push imm32 above the 64-bit limit", 0x800000001000ull, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CSlotTarget target{};
        ASSERT_EQ(MatchImportSlot(0x140005008ull, 8, c.value, wanted, 2, kMaxApp64, memory, &target), c.matches);
        if (c.matches) {
            EXPECT_EQ(target.location, 0x140005008ull);
            EXPECT_EQ(target.current, kReal64);
            EXPECT_EQ(target.size, 8u);
            EXPECT_FALSE(target.inStub);
        }
    }
    EXPECT_EQ(FollowPushStub(0x80001000, kMaxApp64, memory), 0x80001000u);
    // Being above the limit is not enough here: the operand holds only 32 bits, and the address
    // comes back unchanged.
    EXPECT_EQ(FollowPushStub(0x800000001000ull, kMaxApp64, memory), 0x800000001000ull);
}

}  // namespace
}  // namespace quillon

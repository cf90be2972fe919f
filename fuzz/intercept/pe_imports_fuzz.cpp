// Walks the import tables of arbitrary bytes taken as a mapped image (PE32 or
// PE32+, as the header says; mapped below and above 4 GiB), and classifies every
// module name found.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "intercept/pe_imports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (uint64_t load : {0x10000000ull, 0x140000000ull}) {
        quillon::CPeImportWalker walker;
        if (!walker.Open(data, size, load))
            return 0;
        quillon::CPeImportTable table;
        while (walker.Next(&table)) {
            if (table.slotSize != walker.SlotSize() || (table.iatRva & (table.slotSize - 1)) != 0 ||
                table.iatRva + static_cast<uint64_t>(table.slotSize) * (table.slotCount + 1) > walker.Limit())
                __builtin_trap();  // a table must be aligned and end inside the image
            quillon::ClassifyImportName("KERNEL32.dll", table.dllName);
        }
    }
    return 0;
}

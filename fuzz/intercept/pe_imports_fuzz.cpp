// Walks the import tables of arbitrary bytes taken as a mapped image, and
// classifies every module name found.
#include <cstddef>
#include <cstdint>

#include "intercept/pe_imports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quillon::CPeImportWalker walker;
    if (!walker.Open(data, size, 0x10000000))
        return 0;
    quillon::CPeImportTable table;
    while (walker.Next(&table)) {
        if (table.iatRva + 4ull * table.slotCount + 4 > walker.Limit())
            __builtin_trap();  // a table must end inside the image
        quillon::ClassifyImportName("KERNEL32.dll", table.dllName);
    }
    return 0;
}

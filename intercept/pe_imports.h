#pragma once
// Walks the import tables of a PE32 (32-bit) or PE32+ (x86-64) image held in
// memory as the loader maps it (every section at its RVA). Every header field is checked against the bytes
// given before it is used: a corrupt image yields "no tables" or skips the bad
// descriptor, never a read outside the buffer. No <windows.h>: the same code runs
// over a loaded module and over a test buffer.
#include <cstddef>
#include <cstdint>

namespace quillon {

// One import address table: the slots the loader filled for one descriptor.
struct CPeImportTable {
    const char *dllName;  // zero-terminated, inside the image
    uint32_t iatRva;      // first slot; aligned to slotSize
    uint32_t slotCount;   // slots before the terminating 0 entry
    uint32_t slotSize;    // 4 (PE32) or 8 (PE32+)
    bool delayLoad;       // from the delay-load directory
};

class CPeImportWalker {
public:
    // Limits beyond which a table counts as corrupt; they bound the work a
    // crafted image can cause. Real modules stay far below them.
    static constexpr uint32_t kMaxNameLength = 259;    // without the terminator
    static constexpr uint32_t kMaxSlots = 16384;       // per table
    static constexpr uint32_t kMaxDescriptors = 1024;  // per directory

    // image: `size` readable bytes starting at the image's base; loadAddress: the
    // address the image is mapped at (turns the absolute addresses of old-style
    // delay descriptors into RVAs). Returns false when the headers are not those
    // of a PE32 or PE32+ image inside the buffer. The bytes are read, never written.
    bool Open(const uint8_t *image, size_t size, uint64_t loadAddress);

    // 4 for a PE32 image, 8 for PE32+; 0 when Open failed.
    uint32_t SlotSize() const { return m_slotSize; }

    // The next well-formed table: first the import directory's descriptors, then
    // the delay-load directory's. Descriptors whose name or table lies outside
    // the image, or whose table has no terminator inside it, are skipped.
    // Returns false at the end (or when Open failed).
    bool Next(CPeImportTable *table);

    // The size the walk is bounded by: the smaller of the buffer and SizeOfImage.
    size_t Limit() const { return m_limit; }

private:
    struct Directory {
        uint32_t rva = 0;
        uint32_t end = 0;  // rva + size, checked against the limit
    };

    bool ReadU32(uint64_t offset, uint32_t *value) const;
    bool ReadSlot(uint64_t offset, uint64_t *value) const;
    bool ReadU16(uint64_t offset, uint16_t *value) const;
    bool ReadDirectory(uint32_t ntOffset, uint32_t optionalSize, uint32_t fixedSize, uint32_t count, unsigned index,
                       Directory *dir) const;
    const char *NameAt(uint32_t rva) const;
    bool CountSlots(uint32_t iatRva, uint32_t *count) const;
    bool NextImport(CPeImportTable *table);
    bool NextDelay(CPeImportTable *table);
    bool DelayRva(uint32_t attributes, uint32_t value, uint32_t *rva) const;

    const uint8_t *m_image = nullptr;
    size_t m_limit = 0;
    uint64_t m_loadAddress = 0;
    uint32_t m_slotSize = 0;
    Directory m_import;
    Directory m_delay;
    uint32_t m_cursor = 0;  // offset of the next descriptor in the current directory
    uint32_t m_seen = 0;    // descriptors read in the current directory
    int m_phase = 2;        // 0 import directory, 1 delay directory, 2 done
};

// How a descriptor's module name relates to the module a hook names.
enum class ImportNameMatch {
    None,    // another module
    Named,   // the module the hook names (ignoring case)
    System,  // the hook names KERNEL32 and the descriptor names "kernelbase.dll"
             // or an "api-ms-win-core-*" api set, where KERNEL32's functions live
};
ImportNameMatch ClassifyImportName(const char *hookModule, const char *dllName);

// ASCII comparisons ignoring case (module names in import tables are ASCII).
bool EqualsIgnoringCase(const char *a, const char *b);
bool StartsWithIgnoringCase(const char *text, const char *prefix);

}  // namespace quillon

#pragma once
// What a process decides when it reads a page file that any process of the
// machine may have written: whether a header read from disk may be used, which
// bytes hold the index and which records of them are kept, and whether the slot
// a record names really holds the block asked for. No system call here: the
// bytes come through CPageFileReader, so the same decisions run on a file
// handle, a mapped view or a test's image.
#include <cstdint>
#include <vector>

#include "storage/page_file_index.h"
#include "storage/page_file_layout.h"
#include "storage/stored_content.h"

namespace quillon {

// Reads bytes of the page file. An implementation returns false, and need not
// fill destination, when the bytes cannot all be read.
class CPageFileReader {
public:
    virtual ~CPageFileReader() = default;
    virtual bool ReadBytes(uint32_t offset, uint8_t *destination, uint32_t length) = 0;
};

// The file's size when the system cannot say (the file is reached through
// another process's mapping alone).
constexpr uint64_t kUnknownFileSize = ~uint64_t(0);

// True when a header decoded from the file's first 1836 bytes may be used:
// it passes PageFileHeaderValid (magic, CRC, version, consistent fields) and
// the file is exactly as long as the header says, unless its size is unknown.
// A truncated file, or the header of another file, is as damaged as a bad
// header.
bool PageFileHeaderUsable(const PageFileHeader &h, uint64_t actualFileSize);

// The bytes of the index in use: [start, start + length). length is 0 when the
// header has no record or fails HeaderLayoutValid; start is then the file size.
struct IndexArea {
    uint32_t start = 0;
    uint32_t length = 0;
};
IndexArea IndexAreaOf(const PageFileHeader &h);

// Reads the index area of h through file and keeps its sound records, the
// first of each hash (DecodeIndexArea), in records, with the file offset of
// each in recordOffsets; both are cleared first. Nothing outside the area is
// read. Returns false when the area could not be read (an I/O error, no memory
// for its buffer): records is then empty although the file may hold some. A
// header with no index reads nothing and returns true.
bool ReadIndexRecords(const PageFileHeader &h, CPageFileReader &file, std::vector<FileIndexRecord> &records,
                      std::vector<uint32_t> &recordOffsets, IndexLoadResult *counts = nullptr);

// True when the slot header at offset reads back and names block b of the
// media file fileHash (SlotHeaderHolds).
bool SlotAtHolds(CPageFileReader &file, uint32_t offset, const Hash20 &fileHash, uint32_t b);

// Where a read of length bytes at offset inside block b is served from.
struct StoredBlockPlace {
    uint32_t slotOffset = 0;   // the slot; its block bytes start 1616 bytes later
    uint32_t blockLength = 0;  // stored length of the block
};

// True, with place, when record's slot for block b serves length bytes at
// offset: b is in the record's block set, its slot offset is the start of one
// of h's slots, the slot header there holds this very block (a slot reused by
// another process since the index was read holds another), and the range lies
// inside the block's stored length for content. Reads only the slot header.
bool FindServingSlot(const PageFileHeader &h, const FileIndexRecord &record, uint32_t b, uint32_t offset,
                     uint32_t length, const CStoredContent &content, CPageFileReader &file, StoredBlockPlace &place);

}  // namespace quillon

#pragma once
// What a page file holds, read with the library's own decoders and checks: the
// header, the index records that the library would load, and the header of
// every slot of the ring. Structural faults that need no block-info file are
// found here: records the library would skip, index entries whose slot holds
// another block (stale entries), a file shorter or longer than its header says.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/page_file_index.h"
#include "storage/page_file_layout.h"
#include "tools/pgf/pgf_file.h"

namespace quillon {
namespace pgf {

struct SlotView {
    uint32_t index = 0;
    uint32_t offset = 0;
    bool readable = false;  // the 1616 header bytes could be read
    bool valid = false;     // they decode to a slot header the library would serve
    SlotHeader header;
};

enum class BlockState {
    kIndexed,    // in the index, its slot holds it; bytes not checked
    kStale,      // in the index, but its slot names another block or content, or none
    kGood,       // bytes match the block-info file
    kBad,        // bytes do not match the block-info file
    kUnchecked,  // no block-info file, or it gives no check value for the block
};

// One block of a record: where the index says it is and what was found there.
struct IndexedBlock {
    uint32_t record = 0;  // position in PageFileImage::records
    uint32_t block = 0;
    uint32_t slot = 0;  // slot number
    BlockState state = BlockState::kIndexed;
};

struct PageFileImage {
    std::string path;
    uint64_t diskSize = 0;
    PageFileHeader header;
    uint32_t computedCrc = 0;
    bool neverStored = false;  // CRC 0, nothing written: a fresh file
    std::vector<FileIndexRecord> records;
    IndexLoadResult index;
    std::vector<SlotView> slots;
    std::vector<IndexedBlock> blocks;  // every block of every record, in record order
    std::vector<std::string> problems;
};

// Reads the page file through file. false (with the reason in error) when the
// header is damaged (magic, CRC, version or fields that disagree) or the header
// or index cannot be read; image then keeps what was decoded so far.
bool LoadPageFileImage(const CReadOnlyFile &file, const std::string &path, PageFileImage &image, std::string &error);

// The content ID (lower-case base32) of a raw whole-file hash.
std::string ContentIdOfHash(const Hash20 &hash);

}  // namespace pgf
}  // namespace quillon

// The C interface of include/quillon_bif.h over the block-info code. Every
// export checks its arguments, turns the writer's and loader's failures into a
// status and catches everything, so no exception reaches a C caller.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "blockinfo/base32.h"
#include "blockinfo/bif_layout.h"
#include "blockinfo/bif_writer.h"
#include "blockinfo/file_piece_info.h"
#include "quillon_bif.h"

// Turns C calls into calls on the block-info classes and returns results as statuses, caller
// buffers, malloc memory or a QuillonBif handle. To make a file, Build runs StatMedia, MakeOptions
// and the writer in that order; quillon_bif_build then copies the bytes out and quillon_bif_write
// stores them. To read one, the open functions load it into a new handle and work out its content
// ID once. The caller owns that handle until quillon_bif_close. The texts from
// quillon_bif_get_info are pointers, not copies, to be used no longer than the handle.
struct QuillonBif {
    quillon::CFilePieceInfo info;
    std::string contentId;
};

namespace {

using quillon::BifWriteOptions;

// MakeOptions refuses any bit outside this mask, so a new flag must be added here as well.
const uint32_t kKnownFlags = QUILLON_BIF_CRC | QUILLON_BIF_NO_BODY_CRC | QUILLON_BIF_TIME_GIVEN |
                             QUILLON_BIF_KIND_GIVEN | QUILLON_BIF_ANY_BLOCK_SIZE;

// Runs body; anything thrown becomes a status.
template <typename F> QuillonBifStatus Guarded(F body)
{
    // bad_alloc, which growing vectors and strings can throw, keeps a status of its own; the
    // catch-all has to stay last.
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return QUILLON_BIF_E_NO_MEMORY;
    } catch (...) {
        return QUILLON_BIF_E_INTERNAL;
    }
}

// A null `out` means that the caller doesn't want the ID and counts as success. `size` must cover
// the terminator too: an ID of 32 characters needs 33 bytes.
QuillonBifStatus CopyId(const std::string &id, char *out, size_t size)
{
    if (out == nullptr)
        return QUILLON_BIF_OK;
    if (size < id.size() + 1)
        return QUILLON_BIF_E_BUFFER_TOO_SMALL;
    std::memcpy(out, id.c_str(), id.size() + 1);
    return QUILLON_BIF_OK;
}

// Size and last-write time (seconds since 1970, 0 when earlier) of a media
// file; E_OPEN when it is missing or a directory.
QuillonBifStatus StatMedia(const char *path, uint32_t &size, uint32_t &seconds)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return QUILLON_BIF_E_OPEN;
    // Tested before the low part: a file of exactly 4 GiB has a low part of 0 and would otherwise
    // be reported as empty. Past both tests the low part is the whole size.
    if (data.nFileSizeHigh != 0)
        return QUILLON_BIF_E_MEDIA_TOO_LARGE;
    if (data.nFileSizeLow == 0)
        return QUILLON_BIF_E_EMPTY_MEDIA;
    size = data.nFileSizeLow;
    ULARGE_INTEGER t;
    t.LowPart = data.ftLastWriteTime.dwLowDateTime;
    t.HighPart = data.ftLastWriteTime.dwHighDateTime;
    const unsigned long long kEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME units
    // FILETIME counts units of 100 ns, so 10000000 make a second. Earlier times become 0 because
    // the unsigned subtraction would wrap to a huge value.
    const unsigned long long s = t.QuadPart < kEpoch ? 0 : (t.QuadPart - kEpoch) / 10000000ull;
    // Times past the 32-bit range, in 2106, stay at its maximum instead of wrapping.
    seconds = s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
    return QUILLON_BIF_OK;
}

// A null text fits any limit, since MakeOptions turns it into an empty one. The length is in
// bytes, without the terminator.
bool TextFits(const char *text, size_t limit)
{
    return text == nullptr || std::strlen(text) <= limit;
}

// Checks options against a media of mediaSize bytes and turns them into the
// writer's.
QuillonBifStatus MakeOptions(const QuillonBifOptions *in, uint32_t mediaSize, uint32_t mediaTime, BifWriteOptions &out)
{
    // Null options stand for the same defaults that quillon_bif_options_init gives a caller.
    QuillonBifOptions defaults;
    quillon_bif_options_init(&defaults);
    const QuillonBifOptions &o = in != nullptr ? *in : defaults;
    // Unknown flags fail instead of being ignored, so a caller learns that a request can't be met.
    if ((o.flags & ~kKnownFlags) != 0)
        return QUILLON_BIF_E_ARGUMENT;
    // Refused even with QUILLON_BIF_ANY_BLOCK_SIZE, because the block count below divides by it.
    if (o.block_size == 0)
        return QUILLON_BIF_E_BLOCK_SIZE;
    if (o.block_size != QUILLON_BIF_BLOCK_SIZE && (o.flags & QUILLON_BIF_ANY_BLOCK_SIZE) == 0)
        return QUILLON_BIF_E_BLOCK_SIZE;
    // media_kind is checked only when the caller says it is given; otherwise the writer is told to
    // detect the kind.
    if ((o.flags & QUILLON_BIF_KIND_GIVEN) != 0 && o.media_kind != QUILLON_BIF_KIND_ASF &&
        o.media_kind != QUILLON_BIF_KIND_RM && o.media_kind != QUILLON_BIF_KIND_NONE)
        return QUILLON_BIF_E_ARGUMENT;
    if (!TextFits(o.title, QUILLON_BIF_MAX_TITLE) || !TextFits(o.author, QUILLON_BIF_MAX_AUTHOR) ||
        !TextFits(o.rights, QUILLON_BIF_MAX_RIGHTS) || !TextFits(o.header_text, QUILLON_BIF_MAX_HEADER))
        return QUILLON_BIF_E_TEXT_TOO_LONG;
    if (o.index_offset != QUILLON_BIF_NO_INDEX && o.index_offset >= mediaSize)
        return QUILLON_BIF_E_INDEX_RANGE;
    // Rounds the block count up without the 32-bit overflow that adding block_size first could
    // cause. With blocks of 2097152, 4194304 bytes give 2 blocks and 4194305 give 3. mediaSize
    // must not be 0, which StatMedia has ruled out.
    if ((mediaSize - 1) / o.block_size + 1 > 0xFFFF)
        return QUILLON_BIF_E_TOO_MANY_BLOCKS;
    out.crcCheck = (o.flags & QUILLON_BIF_CRC) != 0;
    // The flag is a negative one: the body CRC is on unless the caller turns it off.
    out.bodyCrc = (o.flags & QUILLON_BIF_NO_BODY_CRC) == 0;
    out.blockSize = o.block_size;
    // The file's last-write time, from StatMedia, serves unless the caller gave a time; a given 0
    // is kept as 0.
    out.mediaTime = (o.flags & QUILLON_BIF_TIME_GIVEN) != 0 ? o.media_time : mediaTime;
    out.maxBitRate = o.max_bit_rate;
    out.avgBitRate = o.avg_bit_rate;
    out.indexOffset = o.index_offset;
    out.duration = o.duration;
    out.detectMediaKind = (o.flags & QUILLON_BIF_KIND_GIVEN) == 0;
    out.mediaKind = uint16_t(o.media_kind);
    // Null texts become empty ones here, so no null pointer goes on to the writer.
    out.title = o.title != nullptr ? o.title : "";
    out.author = o.author != nullptr ? o.author : "";
    out.rights = o.rights != nullptr ? o.rights : "";
    out.headerText = o.header_text != nullptr ? o.header_text : "";
    return QUILLON_BIF_OK;
}

QuillonBifStatus StatusOf(quillon::BifMediaFailure failure)
{
    using quillon::BifMediaFailure;
    switch (failure) {
    case BifMediaFailure::kNone:
        return QUILLON_BIF_OK;
    case BifMediaFailure::kOpen:
        return QUILLON_BIF_E_OPEN;
    case BifMediaFailure::kEmpty:
        return QUILLON_BIF_E_EMPTY_MEDIA;
    case BifMediaFailure::kTooLarge:
        return QUILLON_BIF_E_MEDIA_TOO_LARGE;
    case BifMediaFailure::kRead:
        return QUILLON_BIF_E_READ;
    case BifMediaFailure::kNoMemory:
        return QUILLON_BIF_E_NO_MEMORY;
    // Texts, index and block count were checked before; what is left is a
    // file that would not load for its size.
    case BifMediaFailure::kEncode:
        return QUILLON_BIF_E_TOO_MANY_BLOCKS;
    }
    // Reached only by a value that has no case above.
    return QUILLON_BIF_E_INTERNAL;
}

// The file bytes and content ID of a media file.
QuillonBifStatus Build(const char *mediaPath, const QuillonBifOptions *options, std::vector<uint8_t> &file,
                       std::string &id)
{
    if (mediaPath == nullptr)
        return QUILLON_BIF_E_ARGUMENT;
    uint32_t size = 0, seconds = 0;
    // Done first, because MakeOptions needs the size for the index and block count checks and the
    // time as its default.
    QuillonBifStatus s = StatMedia(mediaPath, size, seconds);
    if (s != QUILLON_BIF_OK)
        return s;
    BifWriteOptions o;
    s = MakeOptions(options, size, seconds, o);
    if (s != QUILLON_BIF_OK)
        return s;
    quillon::BifMediaFailure failure = quillon::BifMediaFailure::kNone;
    if (!quillon::BuildBifFileFromMedia(mediaPath, o, file, id, nullptr, &failure)) {
        const QuillonBifStatus why = StatusOf(failure);
        // The writer returned false, so success must not go out even if it left `failure` at
        // kNone.
        return why == QUILLON_BIF_OK ? QUILLON_BIF_E_INTERNAL : why;
    }
    return QUILLON_BIF_OK;
}

QuillonBifStatus NewHandle(QuillonBif **bif, const uint8_t *data, uint32_t length, const char *path)
{
    QuillonBif *h = new QuillonBif;
    // A refused load frees the handle and leaves *bif as it was; on success the caller owns the
    // handle.
    if (!h->info.LoadBifBytes(data, length, path)) {
        delete h;
        return QUILLON_BIF_E_FORMAT;
    }
    h->contentId = quillon::ContentIdOf(h->info.WholeFileHash());
    *bif = h;
    return QUILLON_BIF_OK;
}

}  // namespace

extern "C" {

// Callers should run this before they set fields. Zeroes alone are no usable defaults: MakeOptions
// refuses a block_size of 0. Null texts and cleared flags do come from the memset.
void QUILLON_BIF_CALL quillon_bif_options_init(QuillonBifOptions *options)
{
    if (options == nullptr)
        return;
    std::memset(options, 0, sizeof *options);
    options->block_size = QUILLON_BIF_BLOCK_SIZE;
    options->index_offset = QUILLON_BIF_NO_INDEX;
    options->media_kind = QUILLON_BIF_KIND_NONE;
}

// The texts are literals: the caller must not free them, and they stay valid while the module is
// loaded. An unknown status gets a text too, never null.
const char *QUILLON_BIF_CALL quillon_bif_status_text(QuillonBifStatus status)
{
    switch (status) {
    case QUILLON_BIF_OK:
        return "success";
    case QUILLON_BIF_E_ARGUMENT:
        return "bad argument";
    case QUILLON_BIF_E_BUFFER_TOO_SMALL:
        return "output buffer too small";
    case QUILLON_BIF_E_OPEN:
        return "no such file, or it cannot be opened";
    case QUILLON_BIF_E_READ:
        return "reading the media failed";
    case QUILLON_BIF_E_EMPTY_MEDIA:
        return "empty media";
    case QUILLON_BIF_E_MEDIA_TOO_LARGE:
        return "media of 4 GiB or more";
    case QUILLON_BIF_E_TEXT_TOO_LONG:
        return "a text is longer than its limit";
    case QUILLON_BIF_E_BLOCK_SIZE:
        return "block size other than 2097152 (the library stores no block of such a content)";
    case QUILLON_BIF_E_INDEX_RANGE:
        return "index offset at or beyond the end of the media";
    case QUILLON_BIF_E_TOO_MANY_BLOCKS:
        return "too many blocks: the file would be 51200 bytes or more";
    case QUILLON_BIF_E_WRITE:
        return "cannot write the block-info file";
    case QUILLON_BIF_E_FORMAT:
        return "not a loadable block-info file";
    case QUILLON_BIF_E_RANGE:
        return "block index out of range";
    case QUILLON_BIF_E_NO_CRC:
        return "the file has no CRC table";
    case QUILLON_BIF_E_NO_MEMORY:
        return "out of memory";
    case QUILLON_BIF_E_INTERNAL:
        return "internal failure";
    }
    return "unknown status";
}

const char *QUILLON_BIF_CALL quillon_bif_version(void)
{
    return QUILLON_PRODUCT_VERSION_TEXT;
}

QuillonBifStatus QUILLON_BIF_CALL quillon_bif_content_id(const char *media_path, char *id, size_t id_size)
{
    return Guarded([&]() -> QuillonBifStatus {
        // The ID is the only result here, so unlike in quillon_bif_build and quillon_bif_write it
        // can't be null.
        if (media_path == nullptr || id == nullptr)
            return QUILLON_BIF_E_ARGUMENT;
        // Tested against the fixed buffer size before the media is touched, so a short buffer
        // fails without any hashing.
        if (id_size < QUILLON_BIF_ID_BUFFER)
            return QUILLON_BIF_E_BUFFER_TOO_SMALL;
        uint32_t size = 0, seconds = 0;
        // Gives missing, empty and oversized media their own statuses; a failure of the hashing
        // after this is reported as a read error. The size and time themselves are not used.
        const QuillonBifStatus s = StatMedia(media_path, size, seconds);
        if (s != QUILLON_BIF_OK)
            return s;
        std::string text;
        if (!quillon::ContentIdOfMediaFile(media_path, text))
            return QUILLON_BIF_E_READ;
        return CopyId(text, id, id_size);
    });
}

QuillonBifStatus QUILLON_BIF_CALL quillon_bif_build(const char *media_path, const QuillonBifOptions *options,
                                                    unsigned char **file, size_t *file_size, char *id, size_t id_size)
{
    return Guarded([&]() -> QuillonBifStatus {
        if (file == nullptr || file_size == nullptr)
            return QUILLON_BIF_E_ARGUMENT;
        // A null id skips the size test, as the ID is optional here.
        if (id != nullptr && id_size < QUILLON_BIF_ID_BUFFER)
            return QUILLON_BIF_E_BUFFER_TOO_SMALL;
        std::vector<uint8_t> bytes;
        std::string text;
        const QuillonBifStatus s = Build(media_path, options, bytes, text);
        if (s != QUILLON_BIF_OK)
            return s;
        // malloc, to match the free in quillon_bif_free: the caller may use another C runtime and
        // must return the buffer through that function. *file and *file_size are set after this
        // last failure point, so a failed call leaves them unchanged.
        unsigned char *out = static_cast<unsigned char *>(std::malloc(bytes.size()));
        if (out == nullptr)
            return QUILLON_BIF_E_NO_MEMORY;
        std::memcpy(out, bytes.data(), bytes.size());
        CopyId(text, id, id_size);
        *file = out;
        *file_size = bytes.size();
        return QUILLON_BIF_OK;
    });
}

QuillonBifStatus QUILLON_BIF_CALL quillon_bif_write(const char *root_dir, const char *media_path,
                                                    const QuillonBifOptions *options, char *id, size_t id_size)
{
    return Guarded([&]() -> QuillonBifStatus {
        // An empty root is refused like a null one, before any work on the media.
        if (root_dir == nullptr || *root_dir == '\0')
            return QUILLON_BIF_E_ARGUMENT;
        if (id != nullptr && id_size < QUILLON_BIF_ID_BUFFER)
            return QUILLON_BIF_E_BUFFER_TOO_SMALL;
        std::vector<uint8_t> bytes;
        std::string text;
        const QuillonBifStatus s = Build(media_path, options, bytes, text);
        if (s != QUILLON_BIF_OK)
            return s;
        // Reached only with the complete file in memory, so a failed build stores nothing.
        if (!quillon::StoreBifFile(root_dir, text, bytes))
            return QUILLON_BIF_E_WRITE;
        // This copy comes after the file is stored, which is why the buffer size is tested at the
        // top.
        return CopyId(text, id, id_size);
    });
}

// For the buffer from quillon_bif_build; null does nothing. A handle goes to quillon_bif_close
// instead.
void QUILLON_BIF_CALL quillon_bif_free(void *buffer)
{
    std::free(buffer);
}

QuillonBifStatus QUILLON_BIF_CALL quillon_bif_open(const char *path, QuillonBif **bif)
{
    return Guarded([&]() -> QuillonBifStatus {
        if (path == nullptr || *path == '\0' || bif == nullptr)
            return QUILLON_BIF_E_ARGUMENT;
        // The loader takes full paths only.
        char full[MAX_PATH];
        const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
        // 0 is a failure. MAX_PATH or more means that the path did not fit and `full` holds
        // nothing usable.
        if (n == 0 || n >= MAX_PATH)
            return QUILLON_BIF_E_OPEN;
        // Tells a missing file or a directory (E_OPEN) from a file that the loader refuses
        // (E_FORMAT).
        const DWORD attributes = GetFileAttributesA(full);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return QUILLON_BIF_E_OPEN;
        QuillonBif *h = new QuillonBif;
        if (!h->info.LoadBifFile(full)) {
            delete h;
            return QUILLON_BIF_E_FORMAT;
        }
        h->contentId = quillon::ContentIdOf(h->info.WholeFileHash());
        *bif = h;
        return QUILLON_BIF_OK;
    });
}

QuillonBifStatus QUILLON_BIF_CALL quillon_bif_open_bytes(const void *data, size_t size, QuillonBif **bif)
{
    return Guarded([&]() -> QuillonBifStatus {
        if (data == nullptr || bif == nullptr)
            return QUILLON_BIF_E_ARGUMENT;
        // Must come before the cast to 32 bits below: a larger size_t could wrap to a small length
        // and pass as a short file.
        if (size >= quillon::kBifFileSizeLimit)
            return QUILLON_BIF_E_FORMAT;
        // Bytes from memory have no path, hence the null.
        return NewHandle(bif, static_cast<const uint8_t *>(data), uint32_t(size), nullptr);
    });
}

// Null does nothing. Text pointers taken from quillon_bif_get_info must not be used after this.
void QUILLON_BIF_CALL quillon_bif_close(QuillonBif *bif)
{
    delete bif;
}

QuillonBifStatus QUILLON_BIF_CALL quillon_bif_get_info(const QuillonBif *bif, QuillonBifInfo *info)
{
    return Guarded([&]() -> QuillonBifStatus {
        if (bif == nullptr || info == nullptr)
            return QUILLON_BIF_E_ARGUMENT;
        const quillon::CFilePieceInfo &f = bif->info;
        // Filled as a local and assigned at the end, so an exception on the way leaves the
        // caller's struct untouched.
        QuillonBifInfo out;
        // Also clears what follows the ID in content_id.
        std::memset(&out, 0, sizeof out);
        out.media_size = f.MediaFileSize();
        out.media_time = f.MediaFileTime();
        out.crc_check = f.HasCrcTag() ? 1 : 0;
        out.body_crc = f.BodyCrc();
        out.body_length = f.BodyLength();
        out.max_bit_rate = f.MaxBitRate();
        out.avg_bit_rate = f.AvgBitRate();
        out.index_offset = f.IndexOffset();
        out.index_length = f.IndexLength();
        out.duration = f.Duration();
        out.media_kind = f.MediaKind();
        out.block_count = f.BlockCount();
        out.block_size = f.BlockSize();
        std::memcpy(out.whole_file_hash, f.WholeFileHash().Bytes(), QUILLON_BIF_HASH_BYTES);
        std::memcpy(out.body_hash, f.BodyHash().Bytes(), QUILLON_BIF_HASH_BYTES);
        CopyId(bif->contentId, out.content_id, sizeof out.content_id);
        // Pointers from here on: a caller that needs a text after closing the handle must copy it.
        out.title = f.Title().c_str();
        out.author = f.Author().c_str();
        out.rights = f.Rights().c_str();
        out.header_text = f.HeaderText().c_str();
        out.path = f.Path().c_str();
        *info = out;
        return QUILLON_BIF_OK;
    });
}

QuillonBifStatus QUILLON_BIF_CALL quillon_bif_block_hash(const QuillonBif *bif, uint32_t block, unsigned char *hash)
{
    return Guarded([&]() -> QuillonBifStatus {
        if (bif == nullptr || hash == nullptr)
            return QUILLON_BIF_E_ARGUMENT;
        quillon::CSha1Hash h;
        // GetBlockHash does the range check. The result goes to a local first, so `hash` changes
        // only on success; it must have room for QUILLON_BIF_HASH_BYTES.
        if (!bif->info.GetBlockHash(block, h))
            return QUILLON_BIF_E_RANGE;
        std::memcpy(hash, h.Bytes(), QUILLON_BIF_HASH_BYTES);
        return QUILLON_BIF_OK;
    });
}

QuillonBifStatus QUILLON_BIF_CALL quillon_bif_block_crc(const QuillonBif *bif, uint32_t block, uint32_t *crc)
{
    return Guarded([&]() -> QuillonBifStatus {
        if (bif == nullptr || crc == nullptr)
            return QUILLON_BIF_E_ARGUMENT;
        // Tested before the CRC tag, so a bad index gives E_RANGE even for a file without CRCs.
        if (block >= bif->info.BlockCount())
            return QUILLON_BIF_E_RANGE;
        if (!bif->info.HasCrcTag())
            return QUILLON_BIF_E_NO_CRC;
        uint32_t value = 0;
        // A file with the tag but no value for this block gets the same status as one without the
        // tag.
        if (!bif->info.GetBlockCrc(block, value))
            return QUILLON_BIF_E_NO_CRC;
        *crc = value;
        return QUILLON_BIF_OK;
    });
}

QuillonBifStatus QUILLON_BIF_CALL quillon_bif_hash_text(const unsigned char *hash, char *text, size_t text_size)
{
    return Guarded([&]() -> QuillonBifStatus {
        if (hash == nullptr || text == nullptr)
            return QUILLON_BIF_E_ARGUMENT;
        // Base32 puts 5 bits in a character, so a SHA-1 of 20 bytes (160 bits) takes 32
        // characters. The encoder is not told the buffer's size, so it has to be tested here.
        if (text_size < QUILLON_BIF_ID_BUFFER)
            return QUILLON_BIF_E_BUFFER_TOO_SMALL;
        quillon::Base32EncodeTo(hash, QUILLON_BIF_HASH_BYTES, text);
        return QUILLON_BIF_OK;
    });
}

}  // extern "C"

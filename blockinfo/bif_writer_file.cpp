// Storing block-info files on disk and gathering the check values of a media
// file one block at a time.
#include <windows.h>

#include <memory>
#include <new>

#include "blockinfo/bif_layout.h"
#include "blockinfo/bif_writer.h"
#include "blockinfo/disk_file.h"
#include "blockinfo/sample_source.h"
#include "blockinfo/sampled_hash.h"

namespace quillon {

namespace {

// Gives a failing check one statement that both reports and returns: why is dropped when the
// caller passed no error string, and the result is false either way.
bool Fail(std::string *error, const std::string &why)
{
    if (error != nullptr)
        *error = why;
    return false;
}

// Samples read from an open file into a buffer of the longest sample length.
class CFileSampleSource : public CSampleSource {
public:
    explicit CFileSampleSource(CDiskFile &file) : m_file(file) { }
    bool Ok() const { return m_ok; }
    // length works both ways: it is first cut to the buffer (40000 becomes 32768), then set to the
    // bytes really read. Only a read shorter than the cut length clears m_ok, and nothing sets it
    // again, so the users test Ok() once after hashing. The next Read overwrites the returned
    // bytes.
    const uint8_t *Read(uint32_t offset, uint32_t &length) override
    {
        if (length > sizeof m_buffer)
            length = sizeof m_buffer;
        const uint32_t got = m_file.ReadAt(m_buffer, length, offset);
        if (got != length)
            m_ok = false;
        length = got;
        return m_buffer;
    }
    // Nothing to free, because the samples stay in m_buffer.
    void Release(const uint8_t *, uint32_t, uint32_t) override { }

private:
    CDiskFile &m_file;
    bool m_ok = true;
    // Makes the object larger than 32 KiB, which is why it belongs on the heap and not on the
    // stack.
    uint8_t m_buffer[32768];
};

}  // namespace

bool StoreBifFile(const std::string &rootDir, const std::string &contentId, const std::vector<uint8_t> &file,
                  std::string *error)
{
    if (rootDir.empty() || contentId.empty() || file.empty())
        return Fail(error, "nothing to store");
    const std::string dir = rootDir + "\\" + contentId;
    // CreateDirectoryA makes one level only, so rootDir itself must already exist.
    if (!CDiskFile::DirectoryExists(dir.c_str()) && !CreateDirectoryA(dir.c_str(), nullptr))
        return Fail(error, "cannot create directory " + dir);
    const std::string path = dir + "\\" + kBifFileName;
    CDiskFile out(rootDir.c_str());
    // path holds a backslash, so CDiskFile takes it as it stands and does not put its own root in
    // front.
    if (!out.Open(path.c_str(), true))
        return Fail(error, "cannot open " + path + " for writing");
    // Opening for writing keeps the old contents. Without the cut to 0, storing 500 bytes over an
    // 800-byte file would leave 300 old bytes at the end.
    if (!out.SetLength(0) || !out.WriteAt(file.data(), uint32_t(file.size()), 0))
        return Fail(error, "cannot write " + path);
    return true;
}

// The file is built wholly in memory before the disk is touched, and contentId changes only when
// both steps worked.
bool WriteBifFile(const std::string &rootDir, const void *media, uint32_t size, const BifWriteOptions &options,
                  std::string &contentId, std::string *error)
{
    std::vector<uint8_t> file;
    std::string id;
    if (!BuildBifFile(media, size, options, file, id, error))
        return false;
    if (!StoreBifFile(rootDir, id, file, error))
        return false;
    contentId = id;
    return true;
}

// Opens a media file for reading and gives its size (1 byte to 4 GiB - 1).
static bool OpenMedia(CDiskFile &media, const std::string &mediaPath, uint32_t &mediaSize, std::string *error)
{
    if (mediaPath.empty())
        return Fail(error, "no media file");
    // A path without a backslash means the current directory here, not the root.
    const std::string path = mediaPath.find('\\') == std::string::npos && mediaPath.find('/') == std::string::npos
                                 ? ".\\" + mediaPath
                                 : mediaPath;
    if (!media.Open(path.c_str(), false))
        return Fail(error, "cannot open " + mediaPath);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(media.Handle(), &size))
        return Fail(error, "cannot read the size of " + mediaPath);
    // BuildBifFileFromMedia compares this text and the one for 4 GiB to choose its failure code,
    // so a change of wording must be made in both places.
    if (size.QuadPart == 0)
        return Fail(error, "empty media");
    // 0xFFFFFFFF bytes still pass; one more would become 0 in the 32-bit mediaSize.
    if (size.QuadPart > 0xFFFFFFFFLL)
        return Fail(error, "media of 4 GiB or more");
    mediaSize = uint32_t(size.QuadPart);
    return true;
}

// Needs just the sampled hash, so no block buffer or block hashes are involved. contentId keeps
// its old value on failure.
bool ContentIdOfMediaFile(const std::string &mediaPath, std::string &contentId, std::string *error)
{
    // Declared before source, which holds a reference to it and so must be destroyed first.
    CDiskFile media(nullptr);
    uint32_t mediaSize = 0;
    if (!OpenMedia(media, mediaPath, mediaSize, error))
        return false;
    std::unique_ptr<CFileSampleSource> source(new (std::nothrow) CFileSampleSource(media));
    if (!source)
        return Fail(error, "out of memory");
    std::string whole;
    if (!ComputeSampledHash(mediaSize, *source, whole) || !source->Ok())
        return Fail(error, "whole-file hash failed");
    contentId = ContentIdOf(CSha1Hash(whole.c_str()));
    return true;
}

// Reads the media twice through one handle: block by block for the builder, then by samples for
// the whole-file hash. why is set ahead of a stage, so a plain return inside that stage already
// carries its code.
bool BuildBifFileFromMedia(const std::string &mediaPath, const BifWriteOptions &options, std::vector<uint8_t> &file,
                           std::string &contentId, std::string *error, BifMediaFailure *failure)
{
    // dummy and reason stand in for null arguments, so the code below can write why and read
    // *error without testing them.
    BifMediaFailure dummy;
    BifMediaFailure &why = failure != nullptr ? *failure : dummy;
    std::string reason;
    if (error == nullptr)
        error = &reason;
    why = BifMediaFailure::kEncode;
    if (options.blockSize == 0)
        return Fail(error, "block size 0");
    CDiskFile media(nullptr);
    uint32_t mediaSize = 0;
    why = BifMediaFailure::kOpen;
    if (!OpenMedia(media, mediaPath, mediaSize, error)) {
        // OpenMedia reports only text, so two of its messages are turned into codes here; its
        // other failures stay kOpen.
        if (*error == "empty media")
            why = BifMediaFailure::kEmpty;
        else if (*error == "media of 4 GiB or more")
            why = BifMediaFailure::kTooLarge;
        return false;
    }

    why = BifMediaFailure::kNoMemory;
    // Takes a full blockSize even for smaller media. The nothrow form gives null for memory that
    // cannot be had, which becomes kNoMemory.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[options.blockSize]);
    if (!block)
        return Fail(error, "out of memory for one block");
    CBifDigestBuilder builder(mediaSize, options.blockSize);
    uint32_t offset = 0;
    uint8_t head[16] = {0};
    uint32_t headLength = 0;
    why = BifMediaFailure::kRead;
    // The builder sets the length of each block and ends the loop with 0. Cut as in BlockLengthOf,
    // 5,000,000 bytes in blocks of 2,097,152 give two whole blocks and one of 805,696.
    while (const uint32_t n = builder.NextBlockLength()) {
        if (media.ReadAt(block.get(), n, offset) != n)
            return Fail(error, "cannot read " + mediaPath);
        // Keeps the start of the first block for DetectMediaKind, as the buffer is reused for the
        // next one. Media of 10 bytes gives headLength 10.
        if (offset == 0) {
            headLength = n < sizeof head ? n : sizeof head;
            memcpy(head, block.get(), headLength);
        }
        if (!builder.AddBlock(block.get(), n))
            return Fail(error, "block hash failed");
        offset += n;
    }
    // The block buffer is no longer needed, so it is freed before the sample source is allocated.
    block.reset();

    std::unique_ptr<CFileSampleSource> source(new (std::nothrow) CFileSampleSource(media));
    if (!source)
        return Fail(error, "out of memory");
    std::string whole;
    if (!ComputeSampledHash(mediaSize, *source, whole) || !source->Ok())
        return Fail(error, "whole-file hash failed");
    BifMediaDigest digest;
    if (!builder.Finish(CSha1Hash(whole.c_str()), digest))
        return Fail(error, "blocks missing");

    why = BifMediaFailure::kEncode;
    // options is const, so a detected kind goes into a copy; without detectMediaKind the caller's
    // mediaKind stands.
    BifWriteOptions o = options;
    if (o.detectMediaKind)
        o.mediaKind = DetectMediaKind(head, headLength);
    if (!BuildBifFileFromDigest(digest, o, file, error))
        return false;
    contentId = ContentIdOf(digest.wholeFileHash);
    // Set last, so kNone means that file and contentId are both filled in.
    why = BifMediaFailure::kNone;
    return true;
}

// Keeps the same order as WriteBifFile: nothing is stored until the build has worked, and
// contentId is set at the end.
bool WriteBifFileFromMedia(const std::string &rootDir, const std::string &mediaPath, const BifWriteOptions &options,
                           std::string &contentId, std::string *error)
{
    std::vector<uint8_t> file;
    std::string id;
    if (!BuildBifFileFromMedia(mediaPath, options, file, id, error))
        return false;
    if (!StoreBifFile(rootDir, id, file, error))
        return false;
    contentId = id;
    return true;
}

}  // namespace quillon

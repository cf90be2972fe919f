#include "storage/page_file_set.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "storage/block_check.h"
#include "storage/block_geometry.h"
#include "storage/cache_drive.h"
#include "storage/drive_choice.h"
#include "storage/page_file_geometry.h"
#include "storage/page_file_index.h"
#include "storage/page_file_read.h"

namespace quillon {

namespace {
const char kLogTag[] = "PageFile";

const char *ErrorMeaning(DWORD error)
{
    switch (error) {
    case ERROR_INVALID_HANDLE:
        return "the name is held by an object of another kind";
    case ERROR_ACCESS_DENIED:
        return "access to the object under that name is denied";
    default:
        return "";
    }
}
}  // namespace

CPageFileSet::CPageFileSet() : m_log(kLogTag) { }

CPageFileSet::~CPageFileSet()
{
    CLockGuard guard(m_lock);
    m_pageFiles.clear();
}

void CPageFileSet::SetNoticeSink(INoticeSink *sink)
{
    CLockGuard guard(m_lock);
    m_notices = sink;
    for (const PageFileRef &p : m_pageFiles)
        p->SetNoticeSink(sink);
}

void CPageFileSet::Start(bool logToFile)
{
    m_log.SetEnabled(logToFile);
    InterlockedExchange(&m_eventMissing, 0);
    CLockGuard guard(m_lock);
    m_closed = false;
}

void CPageFileSet::Close()
{
    // The set's lock alone: no store or read of this process is inside a page
    // file while it is held, and closing handles writes nothing that other
    // processes share. A reader still holding a reference closes it on release.
    CLockGuard guard(m_lock);
    m_closed = true;
    m_loaded = false;
    m_pageFiles.clear();
    m_verified.clear();
}

void CPageFileSet::NoteEventHold(bool held)
{
    if (held || m_event.Made()) {
        // A hold that timed out is no news; one that works after a failure is.
        if (m_eventMissing != 0 && InterlockedExchange(&m_eventMissing, 0) != 0)
            m_log.Write("write-protect lock made: the page file is used again");
        return;
    }
    InterlockedExchange(&m_eventMissing, 1);
    const DWORD error = m_event.FailedError();
    const char *name = m_event.FailedName();
    m_log.Write("write-protect lock %s cannot be made (error %lu%s%s): no block is stored in or read from the page "
                "file until it can",
                name ? name : "?", static_cast<unsigned long>(error), *ErrorMeaning(error) ? ", " : "",
                ErrorMeaning(error));
}

CPageFileSet::PageFileRef CPageFileSet::NewPageFile(const std::string &path)
{
    PageFileRef p(new (std::nothrow) CPageFileSave(path));
    if (p) {
        p->SetNoticeSink(m_notices);
        p->SetLog(&m_log);
    }
    return p;
}

// Opens and loads the page file, keeping it when Open gave a handle.
bool CPageFileSet::TryOpen(const PageFileRef &p)
{
    if (!p || !p->Open(false).Opened())
        return false;
    p->Load();
    m_pageFiles.push_back(p);
    m_loaded = true;
    return true;
}

bool CPageFileSet::LoadPageFiles()
{
    if (m_closed)
        return false;
    if (m_loaded)
        return true;
    // Loading may replace a damaged page file, which is a write: under the event.
    CWriteEventHold hold(m_event, StoreWaitLimit());
    NoteEventHold(hold.Held());
    if (!hold.Held())
        return false;
    CLockGuard guard(m_lock);
    if (m_closed)
        return false;
    if (m_loaded)
        return true;

    const std::string dir = ConfiguredPageFileDir();
    // While any process maps a page file, that file is the machine's page file.
    if (PageMapExists())
        return TryOpen(NewPageFile(dir.empty() ? std::string() : PageFilePathInDir(dir)));
    if (!dir.empty())
        return TryOpen(NewPageFile(PageFilePathInDir(dir)));

    char roots[MAX_PATH] = {};
    const DWORD n = GetLogicalDriveStringsA(sizeof roots - 1, roots);
    for (const char *root = roots; n > 0 && n < sizeof roots && *root; root += std::strlen(root) + 1) {
        if (GetDriveTypeA(root) != DRIVE_FIXED)
            continue;
        const std::string path = std::string(1, root[0]) + ":\\" + kPageFileName;
        if (!FileExists(path))
            continue;
        PageFileRef p = NewPageFile(path);
        if (TryOpen(p)) {
            RecordPageFileLocation(p->Path());
            break;
        }
    }
    return !m_pageFiles.empty();
}

BlockSaveResult CPageFileSet::SaveBlock(const CStoredContent &content, uint32_t b, const uint8_t *data, uint32_t length,
                                        const Hash20 &checkHash, uint32_t storeTime)
{
    BlockSaveResult result;
    CWriteEventHold hold(m_event, StoreWaitLimit());
    NoteEventHold(hold.Held());
    if (!hold.Held()) {
        result.outcome = BlockSaveResult::Outcome::kBusy;
        return result;
    }
    CLockGuard guard(m_lock);
    if (m_closed)
        return result;
    if (!m_loaded) {
        LoadPageFiles();
        m_loaded = true;
    }
    const PageFileRef target = StoreTarget();
    if (!target)
        return result;
    const Hash20 H = content.FileHash();
    const uint32_t when = storeTime ? storeTime : static_cast<uint32_t>(std::time(nullptr));
    result.store =
        target->StoreBlock(content, b, MakeSlotHeader(when, checkHash, H, b, content.MediaFileSize()), data, length);
    if (!result.store.Stored())
        return result;
    m_verified.insert({H, b});
    result.outcome = BlockSaveResult::Outcome::kStored;
    target->GetFileBlockSet(H, result.blockSet);
    return result;
}

CPageFileSet::PageFileRef CPageFileSet::StoreTarget()
{
    PageFileRef target;
    if (m_pageFiles.empty()) {
        std::string path;
        uint64_t freeBytes = 0;
        ChoosePageFilePath(path, freeBytes);
        target = NewPageFile(path);
        if (!target)
            return target;
        target->SetFreeBytes(freeBytes);
        // A page file that could not be opened is not kept: the next store
        // tries again (the mapping's name may be free by then).
        if (!target->Open(true).Opened())
            return PageFileRef();
        m_pageFiles.push_back(target);
        return target;
    }
    for (const PageFileRef &p : m_pageFiles)
        if (!target || p->Header().writeCounter > target->Header().writeCounter)
            target = p;
    return target;
}

bool CPageFileSet::ReadRange(const CStoredContent &content, uint32_t b, uint32_t offset, uint32_t n, uint32_t &count,
                             uint8_t *destination)
{
    CWriteEventHold hold(m_event, INFINITE);
    count = 0;
    NoteEventHold(hold.Held());
    if (!hold.Held())
        return false;
    {
        // The event is held, so loading under the lock keeps the lock order.
        CLockGuard guard(m_lock);
        if (m_closed)
            return false;
        // A process that found no page file looks again once some process maps one.
        if (m_loaded && m_pageFiles.empty() && PageMapExists())
            m_loaded = false;
        if (!m_loaded) {
            LoadPageFiles();
            m_loaded = true;
        }
        if (m_pageFiles.empty() || !destination || n == 0)
            return false;
    }
    bool ok = ReadRangeOnce(content, b, offset, n, destination);
    // The block may have been stored by another process since the index was read.
    if (!ok && RefreshPageFiles())
        ok = ReadRangeOnce(content, b, offset, n, destination);
    count = ok ? n : 0;
    return ok;
}

bool CPageFileSet::ReadForReader(const CStoredContent &content, CPlayerBlockCache &cache, uint32_t b, uint32_t offset,
                                 uint32_t n, uint8_t *destination)
{
    uint32_t count = 0;
    if (content.ReaderKind() != kPlayerReaderKind)
        return ReadRange(content, b, offset, n, count, destination) && count == n;
    if (cache.CopyFromPlayerCache(b, offset, destination, n))
        return true;
    const uint32_t mediaSize = content.MediaFileSize();
    const uint32_t blockLength = BlockLengthOf(mediaSize, b);
    if (blockLength == 0 || offset > blockLength || n > blockLength - offset)
        return false;
    const uint32_t wanted = std::min(cache.RunLengthFrom(b), BlockCountOf(mediaSize) - b);
    std::vector<BlockBytes> buffers = cache.TakePlayerCacheBuffers(wanted);
    // One hold of the protection for the whole run: the reads under it nest.
    CWriteEventHold hold(m_event, INFINITE);
    std::vector<BlockBytes> run;
    for (BlockBytes &bytes : buffers) {
        const uint32_t block = b + uint32_t(run.size());
        const uint32_t length = BlockLengthOf(mediaSize, block);
        try {
            bytes->resize(length);
        } catch (...) {
            break;
        }
        // Block b is looked for again in an index that changed; the run ends
        // at the first later block that is not stored, and no index is
        // reloaded for those.
        const bool read = run.empty() ? ReadRange(content, block, 0, length, count, bytes->data()) && count == length
                                      : ReadRangeOnce(content, block, 0, length, bytes->data());
        if (!read) {
            if (run.empty())
                return false;
            break;
        }
        run.push_back(std::move(bytes));
    }
    if (run.empty())  // no memory for a copy: just the range is read
        return ReadRange(content, b, offset, n, count, destination) && count == n;
    std::memcpy(destination, run.front()->data() + offset, n);
    cache.KeepPlayerRun(b, std::move(run));
    return true;
}

bool CPageFileSet::ReadRangeOnce(const CStoredContent &content, uint32_t b, uint32_t offset, uint32_t n,
                                 uint8_t *destination)
{
    // The record is used where it lies: the lock is held until the read is done,
    // so no other thread of this process reloads the index meanwhile.
    const Hash20 H = content.FileHash();
    CLockGuard guard(m_lock);
    for (const PageFileRef &p : m_pageFiles)
        if (const FileIndexRecord *r = p->FindRecord(H))
            return ReadStoredBlock(p, *r, b, offset, n, destination, content);
    return false;
}

bool CPageFileSet::RefreshPageFiles()
{
    CLockGuard guard(m_lock);
    bool changed = false;
    for (const PageFileRef &p : m_pageFiles)
        changed = p->RefreshIfChanged() || changed;
    return changed;
}

bool CPageFileSet::ReadStoredBlock(const PageFileRef &pageFile, const FileIndexRecord &record, uint32_t b,
                                   uint32_t offset, uint32_t length, uint8_t *destination,
                                   const CStoredContent &content)
{
    CWriteEventHold hold(m_event, INFINITE);
    if (!hold.Held())
        return false;
    CLockGuard guard(m_lock);
    // The slot must hold this very block: a slot reused by another process since
    // this process read the index holds another block. Its header is read
    // through the own file handle when there is one: far cheaper than a view.
    StoredBlockPlace place;
    if (!pageFile || !destination ||
        !FindServingSlot(pageFile->Header(), record, b, offset, length, content, *pageFile, place))
        return false;
    const uint32_t O = place.slotOffset;
    const uint32_t D = place.blockLength;

    // Whoever reads it, a block is served only once its bytes have matched its
    // block-info file in this process: stored by it, or checked here once per
    // session, whatever the range. A block that fails is dropped and reads as
    // missing, so a player asks the host for it again.
    // A block-info file that gives no check value for the block leaves nothing
    // to check: the block is served without reading it whole.
    const auto key = std::make_pair(record.fileHash, b);
    uint32_t crc = 0;
    std::string expected;
    if (m_verified.count(key) || BlockCheckFor(content, b, crc, expected) == BlockCheckKind::kNone)
        return pageFile->ReadBytes(O + kSlotHeaderSize + offset, destination, length);
    // A read of the whole block (a player's) is checked where it lands.
    const bool whole = offset == 0 && length == D;
    std::unique_ptr<uint8_t[]> copy;
    if (!whole)
        copy.reset(new (std::nothrow) uint8_t[D]);
    uint8_t *bytes = whole ? destination : copy.get();
    if (!bytes || !pageFile->ReadBytes(O + kSlotHeaderSize, bytes, D))
        return false;
    const BlockVerdict verdict = CheckBlockBytes(content, b, bytes, D);
    if (verdict == BlockVerdict::kBad) {
        if (whole)
            std::memset(destination, 0, length);
        // key holds its own copy of the hash: dropping reloads the index, and
        // record may lie in it.
        pageFile->DropStoredBlock(key.first, b, O);
        return false;
    }
    if (verdict == BlockVerdict::kGood)
        m_verified.insert(key);
    if (whole)
        return true;
    std::memcpy(destination, bytes + offset, length);
    return true;
}

StoredContents CPageFileSet::ReloadStoredContents()
{
    StoredContents out;
    Unload();
    if (!LoadPageFiles())
        return out;
    CLockGuard guard(m_lock);
    out.loaded = m_loaded;
    out.complete = true;
    try {
        for (const PageFileRef &pageFile : m_pageFiles) {
            if (!pageFile)
                continue;
            if (!pageFile->IndexRead()) {
                out.complete = false;
                out.unreadablePath = pageFile->Path();
            }
            out.records.insert(out.records.end(), pageFile->Records().begin(), pageFile->Records().end());
        }
    } catch (const std::bad_alloc &) {
        out.complete = false;
        out.records.clear();
    }
    return out;
}

CPageFileSet::PageFileRef CPageFileSet::FirstPageFile()
{
    CLockGuard guard(m_lock);
    return m_pageFiles.empty() ? PageFileRef() : m_pageFiles.front();
}

void CPageFileSet::Unload()
{
    CLockGuard guard(m_lock);
    m_loaded = false;
    m_pageFiles.clear();
    m_verified.clear();
}

bool CPageFileSet::IsVerified(const Hash20 &fileHash, uint32_t b)
{
    CLockGuard guard(m_lock);
    return m_verified.count({fileHash, b}) != 0;
}

}  // namespace quillon

/*
 * Runs a thread whose message queue takes the library's notices and turns those about one content
 * into calls on the engine. The constructor starts Loop and waits until its queue exists. Handle
 * then runs on that thread, so the engine is called from there and must outlive the receiver. The
 * counters are atomic because other threads may read them, and the destructor posts WM_QUIT to end
 * the loop.
 */
#include "notice_receiver.h"

#include <cstring>

#include "quillon.h"

namespace httpengine {

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(const char *s, size_t n)
{
    std::string out(s, n);
    for (char &c : out)
        c = Lower(c);
    return out;
}

}  // namespace

NoticeReceiver::NoticeReceiver(HttpEngine &engine, const std::string &contentId, const uint8_t *fileHash)
    : engine_(engine), contentId_(LowerText(contentId.data(), contentId.size()))
{
    std::memcpy(fileHash_, fileHash, sizeof fileHash_);
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    // The thread uses this object while the constructor is still running, so the ID and hash must
    // be set before it starts. If it is not ready within 30 seconds, id_ stays 0 and Started() is
    // false.
    thread_ = ready_ ? CreateThread(nullptr, 0, &NoticeReceiver::Loop, this, 0, &id) : nullptr;
    if (thread_ && WaitForSingleObject(ready_, 30000) == WAIT_OBJECT_0)
        id_ = id;
}

NoticeReceiver::~NoticeReceiver()
{
    if (thread_) {
        PostThreadMessageA(GetThreadId(thread_), WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 30000);
        CloseHandle(thread_);
    }
    if (ready_)
        CloseHandle(ready_);
}

DWORD WINAPI NoticeReceiver::Loop(void *self)
{
    NoticeReceiver *r = static_cast<NoticeReceiver *>(self);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone registers it
    SetEvent(r->ready_);
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        r->Handle(msg);
    return 0;
}

bool NoticeReceiver::IsOurs(const char *id, uint32_t length) const
{
    return id != nullptr && length == contentId_.size() && LowerText(id, length) == contentId_;
}

void NoticeReceiver::Handle(const MSG &msg)
{
    switch (msg.message) {
    case QUILLON_MSG_WAIT_NOTICE:
    case QUILLON_MSG_BLOCK_CHANGE: {
        // The record is the library's and is rewritten by the next notice:
        // read it once, in place.
        const QuillonReadNotice *n = reinterpret_cast<const QuillonReadNotice *>(msg.wParam);
        if (n == nullptr)
            return;
        QuillonReadNotice copy;
        std::memcpy(&copy, n, sizeof copy);
        const char *id = QuillonNoticeContentId(&copy);
        if (copy.id_length > 64 || !IsOurs(id, copy.id_length))
            return;
        if (msg.message == QUILLON_MSG_WAIT_NOTICE) {
            ++waits_;
            engine_.OnWaitNotice(copy.offset, copy.length);
        } else {
            // The old value of changes_ is tested, so the tick is set by the first notice of this
            // content and not by the next ones.
            if (changes_++ == 0)
                firstChange_ = GetTickCount();
            engine_.OnPlayPosition(copy.offset);
        }
        return;
    }
    case WM_LOCALBITSETCHECKCOMPLETE: {
        LocalBitsetEntry *entries = reinterpret_cast<LocalBitsetEntry *>(msg.wParam);
        if (entries == nullptr)
            return;
        ++scans_;
        const std::string needle = "\\" + contentId_ + "\\";
        for (LPARAM i = 0; i < msg.lParam; ++i) {
            const LocalBitsetEntry &e = entries[i];
            const size_t pathLength = strnlen(e.bif_path, sizeof e.bif_path);
            if (LowerText(e.bif_path, pathLength).find(needle) == std::string::npos)
                continue;
            // The bitmap must fit its array and have a bit for each block: 2 bytes cover at most
            // 16 blocks, so an entry claiming 17 is skipped.
            if (e.bitmap_bytes <= sizeof e.bitmap && e.block_count <= e.bitmap_bytes * 8u)
                engine_.OnHeldBlocks(e.bitmap, e.bitmap_bytes, e.block_count);
        }
        // The entries are one allocation, freed once whether or not any of them matched.
        HeapFree(GetProcessHeap(), 0, entries);
        return;
    }
    case QUILLON_MSG_BLOCK_DROPPED: {
        DroppedBlockEntry *e = reinterpret_cast<DroppedBlockEntry *>(msg.wParam);
        if (e == nullptr)
            return;
        if (std::memcmp(e->file_hash, fileHash_, sizeof fileHash_) == 0) {
            ++drops_;
            engine_.OnDropped(e->block);
        }
        HeapFree(GetProcessHeap(), 0, e);
        return;
    }
    case QUILLON_MSG_WAIT_FAILED:
        // Counted without reading the message's parameters, so no content is compared.
        ++failures_;
        return;
    default:
        return;
    }
}

}  // namespace httpengine

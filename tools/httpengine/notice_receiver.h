#pragma once
// The host's receiver thread for the engine: a message loop registered for
// the library's notices, passing those of its content on to the engine.
//   0x40A  a read waits for this range: fetch it first
//   0x40B  the player is here: fetch ahead of it
//   0x40C  the blocks the page file holds: never fetch them
//   0x40D  a block dropped from the page file: missing again
//   0x40F  a read gave up (counted)
// It frees the copies of 0x40C and 0x40D.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "http_engine.h"

namespace httpengine {

class NoticeReceiver {
public:
    // contentId: the content's ID, as in its directory's name; fileHash: its
    // raw 20-byte whole-file hash, which names it in 0x40D records.
    NoticeReceiver(HttpEngine &engine, const std::string &contentId, const uint8_t *fileHash);
    ~NoticeReceiver();
    NoticeReceiver(const NoticeReceiver &) = delete;
    NoticeReceiver &operator=(const NoticeReceiver &) = delete;

    bool Started() const { return id_ != 0; }
    DWORD Id() const { return id_; }  // the thread to register with RegMessageRecv

    uint32_t WaitNotices() const { return waits_; }
    uint32_t BlockChanges() const { return changes_; }
    uint32_t WaitFailures() const { return failures_; }
    uint32_t BlocksDropped() const { return drops_; }
    uint32_t ScanResults() const { return scans_; }
    DWORD FirstBlockChangeTick() const { return firstChange_; }

private:
    static DWORD WINAPI Loop(void *self);
    void Handle(const MSG &msg);
    bool IsOurs(const char *id, uint32_t length) const;

    HttpEngine &engine_;
    std::string contentId_;  // lower case
    uint8_t fileHash_[20];
    HANDLE ready_ = nullptr, thread_ = nullptr;
    DWORD id_ = 0;
    std::atomic<uint32_t> waits_{0}, changes_{0}, failures_{0}, drops_{0}, scans_{0};
    std::atomic<DWORD> firstChange_{0};
};

}  // namespace httpengine

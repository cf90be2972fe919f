#pragma once
// What the file access manager asks of whoever owns the import-table hooks. The
// manager knows which calls it serves, not how the slots are patched: the
// owner installs the hooks and hands each real function to the manager.
namespace quillon {

class CFileAccessMgr;

class IHookControl {
public:
    // The file hooks of a start; each real function is stored in the manager
    // before any slot points at its replacement.
    virtual void InstallFileHooks(CFileAccessMgr &manager) = 0;
    // CreateIoCompletionPort and GetQueuedCompletionStatus, asked for at every
    // overlapped open; hooks already in place are left as they are.
    virtual void InstallCompletionPortHooks(CFileAccessMgr &manager) = 0;
    virtual void RemoveAllHooks() = 0;

protected:
    ~IHookControl() = default;
};

}  // namespace quillon

#pragma once
// What the file access manager asks of whoever owns the import-table hooks. The
// manager knows which calls it serves, not how the slots are patched: the
// owner installs the hooks and stores each real function in the process's
// table (RealFunctions()) before any slot points at its replacement.
namespace quillon {

class IHookControl {
public:
    // The file hooks of a start.
    virtual void InstallFileHooks() = 0;
    // CreateIoCompletionPort and GetQueuedCompletionStatus, asked for at every
    // overlapped open; hooks already in place are left as they are.
    virtual void InstallCompletionPortHooks() = 0;
    virtual void RemoveAllHooks() = 0;

protected:
    ~IHookControl() = default;
};

}  // namespace quillon

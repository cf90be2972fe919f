#pragma once
// One page file's view of the machine-wide named file mapping. Every process that
// uses the page file goes through the mapping named kPageMapName, one view at a
// time; mapping a new view unmaps the previous one. No lock of its own: its owner
// is only used under the page file set's lock.
#include <windows.h>

#include <cstdint>

namespace quillon {

// Name of the mapping of the page file, shared by every process of the machine.
extern const char kPageMapName[];

class CSharedFileMapping {
public:
    CSharedFileMapping() = default;
    virtual ~CSharedFileMapping();
    CSharedFileMapping(const CSharedFileMapping &) = delete;
    CSharedFileMapping &operator=(const CSharedFileMapping &) = delete;

    // With file == INVALID_HANDLE_VALUE and a name: opens the existing named
    // mapping for reading and writing, creates nothing. Otherwise creates the
    // mapping on the file (size 0/0: the whole file; a larger size extends the
    // file); an existing mapping of that name is handed out instead, whatever
    // file and size are given. True when a mapping handle was obtained.
    virtual bool Create(const char *name, HANDLE file, DWORD protection, DWORD sizeHigh, DWORD sizeLow);

    // Maps length bytes (not 0) at offset for FILE_MAP_READ or FILE_MAP_WRITE. Any
    // offset works: the view starts at the allocation granularity below it and
    // Data() points at the requested byte. The system refuses ranges beyond the
    // mapping, so a view never reaches outside it.
    bool MapView(DWORD access, DWORD offsetHigh, DWORD offsetLow, DWORD length);

    // The requested first byte of the current view, or null.
    uint8_t *Data() const { return m_viewAddress; }
    // Bytes from the start of the system view to the end of the requested range.
    DWORD ViewLength() const { return m_viewLength; }
    // Bytes usable from Data() on: the length asked of MapView.
    DWORD DataLength() const { return m_viewLength - m_viewDelta; }

    // Flushes length bytes from offset (relative to Data()); length 0 flushes the
    // whole view. Nothing happens without a view or for an offset at or beyond the
    // mapped data. True when the system flushed.
    virtual bool Flush(DWORD offset, DWORD length);

    // Unmaps the current view; true when there is none left. A view the system
    // refuses to unmap is forgotten and false is returned.
    bool Unmap();
    // Unmaps and, when owned, closes the mapping handle.
    void Close();
    bool IsOpen() const { return m_mapping != nullptr; }
    HANDLE Handle() const { return m_mapping; }

private:
    bool m_ownsHandle = true;
    HANDLE m_mapping = nullptr;
    DWORD m_viewLength = 0;
    uint8_t *m_viewAddress = nullptr;
    DWORD m_viewDelta = 0;  // bytes between the system view's base and m_viewAddress
};

// True when some process of the machine holds the named page map.
bool PageMapExists();

}  // namespace quillon

/*
 * Opens or creates a file mapping and keeps one view of it. Create drops the mapping and view held
 * before, MapView replaces the view, and Close unmaps before it closes the handle. The gap between
 * the system view's base and the requested byte is kept, since both mapping and unmapping depend
 * on it.
 */
#include "storage/shared_file_mapping.h"

namespace quillon {

const char kPageMapName[] = "Global\\5cdf62cc-8fec-4e19-9a6e-b8b8b4612e3d";

CSharedFileMapping::~CSharedFileMapping()
{
    Close();
}

bool CSharedFileMapping::Create(const char *name, HANDLE file, DWORD protection, DWORD sizeHigh, DWORD sizeLow)
{
    Close();
    HANDLE h;
    if (file == INVALID_HANDLE_VALUE && name && *name)
        h = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    else
        h = CreateFileMappingA(file, nullptr, protection, sizeHigh, sizeLow, name);
    m_mapping = h;
    m_ownsHandle = true;
    return h != nullptr;
}

bool CSharedFileMapping::MapView(DWORD access, DWORD offsetHigh, DWORD offsetLow, DWORD length)
{
    if (!Unmap() || !m_mapping || length == 0)
        return false;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const DWORD granularity = si.dwAllocationGranularity ? si.dwAllocationGranularity : 65536;
    // The system maps only at multiples of the granularity: with 65536, offset 70000 gives aligned
    // 65536 and delta 4464, so 100 bytes need a view of 4564.
    const DWORD aligned = offsetLow - offsetLow % granularity;
    const DWORD delta = offsetLow - aligned;
    if (length > MAXDWORD - delta)
        return false;
    void *base = MapViewOfFile(m_mapping, access, offsetHigh, aligned, length + delta);
    if (!base) {
        GetLastError();
        OutputDebugStringA(" \n Unable to map view of a file");
        return false;
    }
    m_viewAddress = static_cast<uint8_t *>(base) + delta;
    m_viewLength = length + delta;
    m_viewDelta = delta;
    return true;
}

bool CSharedFileMapping::Flush(DWORD offset, DWORD length)
{
    // Without a view DataLength() is 0; this test also keeps the subtraction below from wrapping.
    if (!m_viewAddress || offset >= DataLength())
        return false;
    if (length > DataLength() - offset)
        length = DataLength() - offset;
    return FlushViewOfFile(m_viewAddress + offset, length) != FALSE;
}

bool CSharedFileMapping::Unmap()
{
    if (!m_viewAddress)
        return true;
    // UnmapViewOfFile takes the base that MapViewOfFile returned, so the delta comes off before
    // the fields are cleared.
    void *base = m_viewAddress - m_viewDelta;
    m_viewAddress = nullptr;
    m_viewLength = 0;
    m_viewDelta = 0;
    if (!UnmapViewOfFile(base)) {
        OutputDebugStringA(" \n Unable to Unmap View");
        return false;
    }
    return true;
}

void CSharedFileMapping::Close()
{
    if (!m_mapping)
        return;
    Unmap();
    if (m_ownsHandle)
        CloseHandle(m_mapping);
    m_mapping = nullptr;
}

bool PageMapExists()
{
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, kPageMapName);
    if (!h)
        return false;
    // Closed at once, so that the probe itself does not keep the mapping's name alive.
    CloseHandle(h);
    return true;
}

}  // namespace quillon

#pragma once
// The version resource of a file: fixed version numbers and flags, and the
// "CompanyName", "ProductName" and "FileDescription" strings of its first
// translation. All numbers are 0 and all texts empty when the file has none.
#include <windows.h>

#include <array>
#include <memory>

namespace quillon {

// Four parts: major, minor, build, revision.
using VersionParts = std::array<WORD, 4>;

class CFileVersionInfo {
public:
    static const size_t kTextSize = 520;  // texts hold at most 519 characters

    // Reads the version resource of path (kept to 519 characters) at once.
    explicit CFileVersionInfo(const char *path);

    VersionParts GetFileVersion() const { return m_fileVersion; }
    VersionParts GetProductVersion() const { return m_productVersion; }
    DWORD GetFileFlags() const { return m_fileFlags; }
    DWORD GetFileOS() const { return m_fileOS; }
    DWORD GetFileType() const { return m_fileType; }
    DWORD GetFileSubtype() const { return m_fileSubtype; }
    const char *GetPath() const { return m_path; }
    const char *GetCompanyName() const { return m_companyName; }
    const char *GetProductName() const { return m_productName; }
    const char *GetFileDescription() const { return m_fileDescription; }

    // The raw resource as GetFileVersionInfoA gave it; null when there is none
    // or after FreeBlock.
    bool HasBlock() const { return m_block != nullptr; }
    void FreeBlock()
    {
        m_block.reset();
        m_blockSize = 0;
    }

private:
    void Read();
    // The value at query if VerQueryValueA finds it and it lies within the block.
    bool Query(const char *query, const BYTE **value, UINT *length) const;
    void ReadString(WORD language, WORD codePage, const char *name, char *out) const;

    std::unique_ptr<BYTE[]> m_block;
    DWORD m_blockSize = 0;
    VersionParts m_fileVersion = {};
    VersionParts m_productVersion = {};
    DWORD m_fileFlags = 0;
    DWORD m_fileOS = 0;
    DWORD m_fileType = 0;
    DWORD m_fileSubtype = 0;
    char m_path[kTextSize] = {};
    char m_companyName[kTextSize] = {};
    char m_productName[kTextSize] = {};
    char m_fileDescription[kTextSize] = {};
};

}  // namespace quillon

#pragma once
// Wide paths as the system resolves them, and how they are compared with the
// host's root directory.
//
// A path is resolved as the system's own open resolves it: a "\\?\" or
// "\\?\UNC\" path is taken literally (only the prefix goes); every other form
// (relative, "/" or mixed separators, "." and "..", a "\\.\" prefix, trailing
// dots and spaces) is made full with GetFullPathNameW. Texts are compared
// case-insensitively as the file system compares names: each UTF-16 unit
// upper-cased by the system's own table (RtlUpcaseUnicodeChar), never by a
// locale or the ANSI code page.
#include <windows.h>

#include <string>

#include "diag/ansi_text.h"

namespace quillon {

// What a path names when it is a virtual file (CFileAccessMgr::ClassifyVirtualPath).
struct VirtualPath {
    DWORD kind = 0;         // kKindPlayer, kKindBlockReal or kKindNone: the words after the root
    std::string contentId;  // the content directory's name, lower-cased (ASCII only)
    std::wstring fullPath;  // the path resolved, without a "\\?\" or "\\.\" prefix
    std::wstring bifPath;   // the block-info file beside it, in a form CreateFileW opens at any length
    DWORD mediaSize = 0;    // the media file's size, from the block-info file
};

// What the final component of a path as the caller wrote it says of its
// extension, before any resolution.
enum class RawExtension {
    kNone,       // no usable extension: the path cannot be a media file
    kFound,      // ext holds it, lower-cased
    kResolving,  // the final component is "." or "..": only the full path tells
};
// The text after the last "." of the final component, with the trailing dots
// and spaces the system drops taken off ("\\?\" paths keep theirs). An
// extension with a character outside ASCII is no extension.
RawExtension RawFinalExtension(LPCWSTR path, std::string &ext);

// The path resolved (see above); empty when the system cannot resolve it.
// Throws std::bad_alloc when memory runs short: an empty answer would make a
// virtual file's path look like no path at all.
std::wstring ResolvePath(LPCWSTR path);

// The root as it is compared: its own "\\?\" prefix gone, "/" made "\", a full
// root resolved like a path (a relative one is kept as text), folded.
std::wstring RootKey(const std::wstring &root);

// text with every unit upper-cased by the system's table.
std::wstring FoldCase(const std::wstring &text);

// True when no component of the resolved path is longer than the 255
// characters a file system takes.
bool ComponentsFit(const std::wstring &resolved);

// resolved, with the "\\?\" (or "\\?\UNC\") prefix it needs to be opened when
// it is MAX_PATH characters or longer.
std::wstring OpenableForm(const std::wstring &resolved);

}  // namespace quillon

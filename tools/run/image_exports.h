#pragma once
// Finds a named export of a PE32 or PE32+ image as the loader maps it (sections at
// their RVAs), reading the image through a callback: the image may sit in
// another process. Every field read is checked against SizeOfImage and the
// export directory before it is used, so a damaged image gives "not found",
// never a read outside it. No <windows.h>: tests feed it buffers.
#include <cstdint>
#include <functional>

namespace quillonrun {

// Reads length bytes at rva of the image into out; false when it cannot.
using ImageReader = std::function<bool(uint32_t rva, void *out, uint32_t length)>;

// The RVA of the function exported as name. false when the headers are not a
// PE32 or PE32+ image's, the name is not exported, or the export is a forwarder (its
// RVA lies inside the export directory, so it is text, not code).
bool FindExportRva(const ImageReader &read, const char *name, uint32_t *rva);

}  // namespace quillonrun

#pragma once
// Starting and stopping the library in the host's process (InitialRootDir,
// InitialRootDirW and Uninitial), and the module reference that keeps its code mapped meanwhile.
//
// From the first start until a stop has drained every thread out of the
// replacements, the library holds a reference to its own module, so a host's
// FreeLibrary without Uninitial leaves it loaded and serving instead of
// unmapping code that import slots and waiting reads still use.
namespace quillon {

// Starts on root unless running; a null root starts nothing. The narrow root
// is text of the ANSI code page.
void StartLibrary(const char *root);
void StartLibraryW(const wchar_t *root);

// Ends every waiting read (FALSE, ERROR_OPERATION_ABORTED), stops the relay,
// the scan and the read thread, waits until no thread is inside a
// replacement, removes the hooks, deletes the manager and closes the page
// files. Virtual handles still open become orphans: their reads and writes
// fail until they are closed, and the hooks stay (and the module stays
// loaded for good) until the last is closed.
void StopLibrary();

// Called by the CloseHandle replacement after an orphan was closed: the last
// one lets the hooks go when the library is not running.
void OrphanClosed();

}  // namespace quillon

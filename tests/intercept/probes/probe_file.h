/* The record that FileReadAt of the file probes fills, shared by the probes (C)
   and the programs that load them. */
#ifndef QUILLON_TESTS_PROBE_FILE_H
#define QUILLON_TESTS_PROBE_FILE_H

#include <windows.h>

/* Each step's result; an error is the last error after a failed step, else 0. */
typedef struct ProbeReadResult {
    HANDLE file; /* left open for the caller; INVALID_HANDLE_VALUE when the open failed */
    DWORD openError;
    BOOL seekOk;
    LONGLONG position; /* what SetFilePointerEx reported, -1 when it reported nothing */
    DWORD seekError;
    BOOL readOk;
    DWORD got;
    DWORD readError;
} ProbeReadResult;

/* FileReadAt(path, offset, buffer, size, result): opens path for reading
   (OPEN_EXISTING), seeks to offset from the beginning and reads up to size
   bytes, whatever the seek gave; no step is tried without an open handle. */
typedef void (*ProbeFileReadAt)(LPCWSTR, LONGLONG, void *, DWORD, ProbeReadResult *);

#endif

/* A module whose CreateFileW, ReadFile and SetFilePointerEx come from the import
   library it is built with: an api set, KERNELBASE, or a delay-load table. */
#include <windows.h>

#include "probe_symbols.h"

#include "probe_file.h"

extern void *imp_CreateFileW __asm__(PROBE_IMPORT_SLOT(CreateFileW, 28));
extern void *imp_ReadFile __asm__(PROBE_IMPORT_SLOT(ReadFile, 20));
extern void *imp_SetFilePointerEx __asm__(PROBE_IMPORT_SLOT(SetFilePointerEx, 20));

/* GNU ld 2.40 drops the code of an import-library member when only its __imp_
   slot is referenced; a delay-load slot points into that code until it is bound
   (and would otherwise hold 0). Referencing the thunks keeps them. */
extern char thunk_CreateFileW __asm__(PROBE_IMPORT_THUNK(CreateFileW, 28));
extern char thunk_ReadFile __asm__(PROBE_IMPORT_THUNK(ReadFile, 20));
extern char thunk_SetFilePointerEx __asm__(PROBE_IMPORT_THUNK(SetFilePointerEx, 20));
__attribute__((used)) static void *const keep_thunks[] = {&thunk_CreateFileW, &thunk_ReadFile, &thunk_SetFilePointerEx};

__declspec(dllexport) HANDLE FileOpen(LPCWSTR path)
{
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

__declspec(dllexport) BOOL FileRead(HANDLE file, void *buffer, DWORD size, DWORD *read)
{
    return ReadFile(file, buffer, size, read, NULL);
}

__declspec(dllexport) BOOL FileSeek(HANDLE file, LONGLONG to, LONGLONG *at)
{
    LARGE_INTEGER distance, position;
    distance.QuadPart = to;
    position.QuadPart = -1;
    BOOL ok = SetFilePointerEx(file, distance, &position, FILE_BEGIN);
    *at = position.QuadPart;
    return ok;
}

/* Opens, seeks and reads with this module's own imports (probe_file.h). */
__declspec(dllexport) void FileReadAt(LPCWSTR path, LONGLONG offset, void *buffer, DWORD size, ProbeReadResult *result)
{
    LARGE_INTEGER distance, position;
    result->file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    result->openError = result->file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    result->seekOk = FALSE;
    result->position = -1;
    result->seekError = 0;
    result->readOk = FALSE;
    result->got = 0;
    result->readError = 0;
    if (result->file == INVALID_HANDLE_VALUE)
        return;
    distance.QuadPart = offset;
    position.QuadPart = -1;
    result->seekOk = SetFilePointerEx(result->file, distance, &position, FILE_BEGIN);
    result->position = position.QuadPart;
    result->seekError = result->seekOk ? 0 : GetLastError();
    result->readOk = ReadFile(result->file, buffer, size, &result->got, NULL);
    result->readError = result->readOk ? 0 : GetLastError();
}

/* 0 CreateFileW, 1 ReadFile, 2 SetFilePointerEx */
__declspec(dllexport) void **FileSlot(int index)
{
    switch (index) {
    case 0:
        return &imp_CreateFileW;
    case 1:
        return &imp_ReadFile;
    case 2:
        return &imp_SetFilePointerEx;
    }
    return NULL;
}

BOOL WINAPI ProbeEntry(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return TRUE;
}

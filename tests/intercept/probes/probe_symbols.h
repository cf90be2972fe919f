/* Assembler names of an import's slot (__imp_) and thunk: stdcall-decorated
   with an underscore and the argument bytes on i686, plain on x86-64. */
#ifndef QUILLON_TESTS_PROBE_SYMBOLS_H
#define QUILLON_TESTS_PROBE_SYMBOLS_H

#ifdef _WIN64
#define PROBE_IMPORT_SLOT(name, bytes) "__imp_" #name
#define PROBE_IMPORT_THUNK(name, bytes) #name
#else
#define PROBE_IMPORT_SLOT(name, bytes) "__imp__" #name "@" #bytes
#define PROBE_IMPORT_THUNK(name, bytes) "_" #name "@" #bytes
#endif

#endif

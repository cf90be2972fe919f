/*
 * quillon.h - the public interface of quillon.dll for host developers.
 *
 * The host loads quillon.dll into the process that plays media, starts it with
 * InitialRootDir(root) or InitialRootDirW(root), registers the threads that want notices with
 * RegMessageRecv, and stops it with Uninitial. From start to stop, every module
 * of the process that opens a media file under root\<content ID>\ whose path
 * contains "player" reads the virtual file the library serves; the download
 * engine writes blocks through a path containing "block".
 *
 * This header is all a host needs: the exports with their calling convention,
 * the message ids, and the records passed with the messages. Every record is
 * little-endian and packed; its size and offsets are fixed.
 *
 * Memory ownership:
 *   QUILLON_MSG_WAIT_NOTICE, QUILLON_MSG_BLOCK_CHANGE: wParam points at a
 *     QuillonReadNotice owned by the library; read it in place, never free it.
 *   WM_LOCALBITSETCHECKCOMPLETE: wParam is a block of lParam LocalBitsetEntry
 *     records; QUILLON_MSG_BLOCK_DROPPED: wParam is one DroppedBlockEntry. Both
 *     are the receiver's own copy: free it with
 *     HeapFree(GetProcessHeap(), 0, (void*)wParam).
 */
#ifndef QUILLON_H
#define QUILLON_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#define QUILLON_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QUILLON_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* C99 has no _Static_assert: a false condition makes an array of size -1. */
#define QUILLON_STATIC_ASSERT_NAME2(line) quillon_static_assert_##line
#define QUILLON_STATIC_ASSERT_NAME(line) QUILLON_STATIC_ASSERT_NAME2(line)
#define QUILLON_STATIC_ASSERT(cond, msg) typedef char QUILLON_STATIC_ASSERT_NAME(__LINE__)[(cond) ? 1 : -1]
#endif

#if defined(_WIN32) && !defined(_WIN64)
QUILLON_STATIC_ASSERT(sizeof(void *) == 4, "quillon.dll is a 32-bit library");
#endif

/* ---- Exports for the host (plain C functions, __cdecl, exported by name) ---- */

/* Starts the library on root (narrow text in the ANSI code page). A null root
 * starts nothing. While running, further calls change nothing. From the first
 * start the library keeps its own module loaded: FreeLibrary without Uninitial
 * leaves it loaded and serving. */
typedef void(__cdecl *PFN_InitialRootDir)(const char *root);
/* InitialRootDir for a root given as UTF-16 text: any name the file system
 * holds, also one the ANSI code page has not. Same start, settings and notices.
 * (The local scan walks the root only when the ANSI code page holds its name.) */
typedef void(__cdecl *PFN_InitialRootDirW)(const wchar_t *root);
/* Ends every read that waits for data (ERROR_OPERATION_ABORTED), ends the
 * relay thread and a running local scan (which posts no 0x40C then) before it
 * returns, waits until no thread is inside the library, removes every hook and
 * frees the state. Virtual handles still open fail their reads and writes until
 * they are closed. Call it before FreeLibrary, never after. */
typedef void(__cdecl *PFN_Uninitial)(void);
/* quit != 0 makes every read that waits for data give up at its next attempt;
 * 0 clears it again. May be called from any thread at any time. */
typedef void(__cdecl *PFN_SetQuitFlag)(unsigned char quit);
/* Registers thread_id (a thread running a message loop) for message_id.
 * Accepted: QUILLON_MSG_WAIT_NOTICE (0x40A), QUILLON_MSG_BLOCK_CHANGE (0x40B),
 * WM_LOCALBITSETCHECKCOMPLETE (0x40C), QUILLON_MSG_BLOCK_DROPPED (0x40D),
 * QUILLON_MSG_WAIT_FAILED (0x40F) and QUILLON_MSG_FOREIGN (0x411). Refused
 * (returns 0): QUILLON_MSG_RESERVED_40E (0x40E), QUILLON_MSG_IOCP_READ (0x410)
 * and every other id. Returns non-zero when accepted. Registering twice
 * delivers every message twice. Registering for WM_LOCALBITSETCHECKCOMPLETE
 * also starts a local scan. */
typedef unsigned char(__cdecl *PFN_RegMessageRecv)(uint16_t message_id, uint32_t thread_id);
/* Wait statistics of a content: reads that waited in the high 16 bits, seconds
 * they waited in the low 16 bits. 0 for an unknown, null or empty ID. */
typedef uint32_t(__cdecl *PFN_GetDelayTmCnt)(const char *content_id);

#ifdef QUILLON_DECLARE_EXPORTS
/* Declarations for hosts linking with an import library instead of LoadLibrary. */
__declspec(dllimport) void __cdecl InitialRootDir(const char *root);
__declspec(dllimport) void __cdecl InitialRootDirW(const wchar_t *root);
__declspec(dllimport) void __cdecl Uninitial(void);
__declspec(dllimport) void __cdecl SetQuitFlag(unsigned char quit);
__declspec(dllimport) unsigned char __cdecl RegMessageRecv(uint16_t message_id, uint32_t thread_id);
__declspec(dllimport) uint32_t __cdecl GetDelayTmCnt(const char *content_id);
#endif

/* DllRegisterServer / DllUnregisterServer are the standard self-registration
 * exports (STDAPI, HRESULT, always S_OK); they maintain the default value of
 * HKEY_CLASSES_ROOT\lumoraquillon. */

/* ---- Thread messages (WM_USER + n), posted with PostThreadMessageA ---- */

#define QUILLON_MSG_WAIT_NOTICE 0x40A     /* wParam: QuillonReadNotice* (range wanted now) */
#define QUILLON_MSG_BLOCK_CHANGE 0x40B    /* wParam: QuillonReadNotice* (player position, length 0) */
#define WM_LOCALBITSETCHECKCOMPLETE 0x40C /* wParam: LocalBitsetEntry[lParam], receiver frees */
#define QUILLON_MSG_BLOCK_DROPPED 0x40D   /* wParam: DroppedBlockEntry*, receiver frees */
#define QUILLON_MSG_RESERVED_40E 0x40E    /* not used; cannot be registered */
#define QUILLON_MSG_WAIT_FAILED 0x40F     /* wParam 0, lParam 0: a waiting read gave up */
#define QUILLON_MSG_IOCP_READ 0x410       /* internal to the library; cannot be registered */
#define QUILLON_MSG_FOREIGN 0x411         /* never posted by the library; relayed as is */

#pragma pack(push, 1)

/* The notice record behind QUILLON_MSG_WAIT_NOTICE and QUILLON_MSG_BLOCK_CHANGE
 * (36 bytes in both builds). The library rewrites it in place for every notice,
 * so a receiver that reads late sees a newer notice. Use QuillonNoticeContentId
 * for the text.
 *
 * 32-bit and 64-bit builds: every record below has the same size and offsets.
 * The one pointer, id.text, is 4 bytes in the 32-bit build and 8 bytes in the
 * 64-bit one; either way it lies inside the 16-byte union at offset 4, so the
 * fields after it do not move. In the 64-bit build it is not 8-byte aligned:
 * read it through this packed declaration (or with memcpy), never through a
 * plain const char ** cast. */
typedef struct QuillonReadNotice {
    uint32_t reserved; /* 0: not for receivers */
    union {
        char inline_text[16]; /* 4: the text itself when capacity < 16 */
        const char *text;     /* 4: otherwise the address of the text */
    } id;
    uint32_t id_length;   /* 20: length of the content ID text */
    uint32_t id_capacity; /* 24: capacity of the text storage */
    uint32_t offset;      /* 28: file position */
    uint32_t length;      /* 32: bytes wanted (0 for a block change) */
} QuillonReadNotice;

/* One record of WM_LOCALBITSETCHECKCOMPLETE (552 bytes). */
typedef struct LocalBitsetEntry {
    uint8_t file_hash[20];   /* 0: raw whole-file hash of the media file */
    uint32_t reserved;       /* 20 */
    uint8_t bitmap[256];     /* 24: bit of block i = bit (7 - i % 8) of byte i / 8 */
    uint32_t bitmap_bytes;   /* 280: (block_count + 7) / 8 */
    uint32_t block_count;    /* 284: meaningful bits */
    uint32_t blocks_present; /* 288: set bits */
    char bif_path[260];      /* 292: root\<content ID>\bif.bif, zero-terminated */
} LocalBitsetEntry;

/* The record of QUILLON_MSG_BLOCK_DROPPED (24 bytes). */
typedef struct DroppedBlockEntry {
    uint8_t file_hash[20]; /* 0: raw whole-file hash of the media file */
    uint32_t block;        /* 20: 0-based number of the 2 MiB block dropped */
} DroppedBlockEntry;

#pragma pack(pop)

QUILLON_STATIC_ASSERT(offsetof(QuillonReadNotice, id) == 4, "notice layout");
QUILLON_STATIC_ASSERT(offsetof(QuillonReadNotice, id_length) == 20, "notice layout");
QUILLON_STATIC_ASSERT(offsetof(QuillonReadNotice, id_capacity) == 24, "notice layout");
QUILLON_STATIC_ASSERT(offsetof(QuillonReadNotice, offset) == 28, "notice layout");
QUILLON_STATIC_ASSERT(offsetof(QuillonReadNotice, length) == 32, "notice layout");
QUILLON_STATIC_ASSERT(sizeof(((QuillonReadNotice *)0)->id) == 16, "notice layout: the text pointer fits the union");
QUILLON_STATIC_ASSERT(sizeof(QuillonReadNotice) == 36, "notice layout");

QUILLON_STATIC_ASSERT(offsetof(LocalBitsetEntry, reserved) == 20, "LocalBitsetEntry layout");
QUILLON_STATIC_ASSERT(offsetof(LocalBitsetEntry, bitmap) == 24, "LocalBitsetEntry layout");
QUILLON_STATIC_ASSERT(offsetof(LocalBitsetEntry, bitmap_bytes) == 280, "LocalBitsetEntry layout");
QUILLON_STATIC_ASSERT(offsetof(LocalBitsetEntry, block_count) == 284, "LocalBitsetEntry layout");
QUILLON_STATIC_ASSERT(offsetof(LocalBitsetEntry, blocks_present) == 288, "LocalBitsetEntry layout");
QUILLON_STATIC_ASSERT(offsetof(LocalBitsetEntry, bif_path) == 292, "LocalBitsetEntry layout");
QUILLON_STATIC_ASSERT(sizeof(LocalBitsetEntry) == 552, "LocalBitsetEntry layout");

QUILLON_STATIC_ASSERT(offsetof(DroppedBlockEntry, block) == 20, "DroppedBlockEntry layout");
QUILLON_STATIC_ASSERT(sizeof(DroppedBlockEntry) == 24, "DroppedBlockEntry layout");

/* The content ID text of a notice record. */
static __inline const char *QuillonNoticeContentId(const QuillonReadNotice *n)
{
    return n->id_capacity < 16 ? n->id.inline_text : n->id.text;
}

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_H */

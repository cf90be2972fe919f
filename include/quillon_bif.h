/*
 * quillon_bif.h - block-info files for publishers' and hosts' tools, in C.
 *
 * A content is known to the library by its block-info file, stored as
 * ROOT\<content ID>\bif.bif. This library (quillon_bif.dll, import libraries
 * libquillon_bif.dll.a and quillon_bif.lib) computes content IDs, writes
 * block-info files from media files and reads them back. It is separate from
 * quillon.dll, which stays the player-side library.
 *
 * Every function returns a QuillonBifStatus (0 = success) and never lets a C++
 * exception out. Output arguments are left untouched unless the call succeeds,
 * unless said otherwise. Paths are narrow text in the ANSI code page.
 *
 * Memory ownership:
 *   - content IDs and base32 texts go into caller-allocated buffers of at least
 *     QUILLON_BIF_ID_BUFFER bytes;
 *   - quillon_bif_build hands back a buffer the library allocated: free it with
 *     quillon_bif_free;
 *   - a QuillonBif handle from quillon_bif_open / quillon_bif_open_bytes owns
 *     the texts its QuillonBifInfo points at; quillon_bif_close frees them.
 */
#ifndef QUILLON_BIF_H
#define QUILLON_BIF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QUILLON_BIF_BUILDING) || defined(QUILLON_BIF_STATIC)
#define QUILLON_BIF_API
#else
#define QUILLON_BIF_API __declspec(dllimport)
#endif
#define QUILLON_BIF_CALL __cdecl

/* The only block size the library serves. A block-info file with another block
 * size describes a content that opens as a virtual file, but every block
 * written for it is refused, so a player never reads anything. */
#define QUILLON_BIF_BLOCK_SIZE 2097152u
#define QUILLON_BIF_HASH_BYTES 20
#define QUILLON_BIF_ID_CHARS 32  /* a content ID: base32 of a 20-byte hash */
#define QUILLON_BIF_ID_BUFFER 33 /* with its terminating zero */
#define QUILLON_BIF_NO_INDEX 0xFFFFFFFFu
#define QUILLON_BIF_MAX_TITLE 256
#define QUILLON_BIF_MAX_AUTHOR 128
#define QUILLON_BIF_MAX_RIGHTS 128
#define QUILLON_BIF_MAX_HEADER 2048

/* Media kinds. */
#define QUILLON_BIF_KIND_ASF 0
#define QUILLON_BIF_KIND_RM 1
#define QUILLON_BIF_KIND_NONE 0xFFFFu

/* QuillonBifOptions.flags */
#define QUILLON_BIF_CRC 0x01u            /* blocks checked by CRC-32 (a CRC table); else by hash */
#define QUILLON_BIF_NO_BODY_CRC 0x02u    /* store 0 as the body CRC */
#define QUILLON_BIF_TIME_GIVEN 0x04u     /* media_time as given; else the media's last-write time */
#define QUILLON_BIF_KIND_GIVEN 0x08u     /* media_kind as given; else from the media's first bytes */
#define QUILLON_BIF_ANY_BLOCK_SIZE 0x10u /* accept a block_size other than QUILLON_BIF_BLOCK_SIZE */

typedef enum QuillonBifStatus {
    QUILLON_BIF_OK = 0,
    QUILLON_BIF_E_ARGUMENT = 1,         /* a null pointer, an unknown flag or a bad option value */
    QUILLON_BIF_E_BUFFER_TOO_SMALL = 2, /* an output buffer shorter than QUILLON_BIF_ID_BUFFER */
    QUILLON_BIF_E_OPEN = 3,             /* the media or block-info file does not exist or cannot be opened */
    QUILLON_BIF_E_READ = 4,             /* reading the media failed part way */
    QUILLON_BIF_E_EMPTY_MEDIA = 5,      /* the media has no bytes */
    QUILLON_BIF_E_MEDIA_TOO_LARGE = 6,  /* the media has 4 GiB or more */
    QUILLON_BIF_E_TEXT_TOO_LONG = 7,    /* title, author, rights or header text over its limit */
    QUILLON_BIF_E_BLOCK_SIZE = 8,       /* block size 0, or not 2 MiB without QUILLON_BIF_ANY_BLOCK_SIZE */
    QUILLON_BIF_E_INDEX_RANGE = 9,      /* index offset at or beyond the end of the media */
    QUILLON_BIF_E_TOO_MANY_BLOCKS = 10, /* the file would reach 51200 bytes (or 65536 blocks) */
    QUILLON_BIF_E_WRITE = 11,           /* the content directory or bif.bif cannot be written */
    QUILLON_BIF_E_FORMAT = 12,          /* not a loadable block-info file: truncated, corrupt, too large */
    QUILLON_BIF_E_RANGE = 13,           /* a block index at or beyond the block count */
    QUILLON_BIF_E_NO_CRC = 14,          /* the file carries no CRC table (blocks checked by hash) */
    QUILLON_BIF_E_NO_MEMORY = 15,
    QUILLON_BIF_E_INTERNAL = 16 /* an unexpected failure inside the library */
} QuillonBifStatus;

typedef struct QuillonBifOptions {
    uint32_t flags;        /* QUILLON_BIF_* flags above */
    uint32_t block_size;   /* QUILLON_BIF_BLOCK_SIZE unless QUILLON_BIF_ANY_BLOCK_SIZE */
    uint32_t index_offset; /* the media's index starts here (length: size - offset); QUILLON_BIF_NO_INDEX */
    uint32_t media_time;   /* seconds since 1970, with QUILLON_BIF_TIME_GIVEN */
    uint32_t duration;     /* seconds */
    uint32_t max_bit_rate; /* bits per second */
    uint32_t avg_bit_rate;
    uint32_t media_kind;     /* QUILLON_BIF_KIND_*, with QUILLON_BIF_KIND_GIVEN */
    const char *title;       /* null = empty; at most QUILLON_BIF_MAX_TITLE characters */
    const char *author;      /* at most QUILLON_BIF_MAX_AUTHOR */
    const char *rights;      /* at most QUILLON_BIF_MAX_RIGHTS */
    const char *header_text; /* at most QUILLON_BIF_MAX_HEADER */
} QuillonBifOptions;

/* What a block-info file holds. The text pointers belong to the handle. */
typedef struct QuillonBifInfo {
    uint32_t media_size;
    uint32_t media_time;
    uint32_t crc_check; /* non-zero: blocks are checked by CRC-32 (a CRC table) */
    uint32_t body_crc;  /* 0 = none stored */
    uint32_t body_length;
    uint32_t max_bit_rate;
    uint32_t avg_bit_rate;
    uint32_t index_offset; /* QUILLON_BIF_NO_INDEX: no index */
    uint32_t index_length;
    uint32_t duration;
    uint32_t media_kind; /* QUILLON_BIF_KIND_* (other values as stored) */
    uint32_t block_count;
    uint32_t block_size;
    unsigned char whole_file_hash[QUILLON_BIF_HASH_BYTES];
    unsigned char body_hash[QUILLON_BIF_HASH_BYTES];
    char content_id[QUILLON_BIF_ID_BUFFER]; /* lower-case base32 of whole_file_hash */
    const char *title;
    const char *author;
    const char *rights;
    const char *header_text;
    const char *path; /* the file it was read from; "" for bytes */
} QuillonBifInfo;

typedef struct QuillonBif QuillonBif;

/* Fills options with the defaults: check by hash, body CRC stored, 2 MiB
 * blocks, no index, time from the media file, kind from its first bytes, no
 * texts. Does nothing for null. */
QUILLON_BIF_API void QUILLON_BIF_CALL quillon_bif_options_init(QuillonBifOptions *options);

/* A short English text for a status ("no such file", ...); never null. */
QUILLON_BIF_API const char *QUILLON_BIF_CALL quillon_bif_status_text(QuillonBifStatus status);

/* The library's product version, e.g. "1.0.0.1"; never null. */
QUILLON_BIF_API const char *QUILLON_BIF_CALL quillon_bif_version(void);

/* The content ID of a media file (reads only the samples of its whole-file
 * hash) into id (id_size >= QUILLON_BIF_ID_BUFFER). */
QUILLON_BIF_API QuillonBifStatus QUILLON_BIF_CALL quillon_bif_content_id(const char *media_path, char *id,
                                                                         size_t id_size);

/* Builds the block-info file of a media file in memory (the media is read one
 * block at a time). *file gets a buffer of *file_size bytes to be freed with
 * quillon_bif_free; id (may be null, else id_size >= QUILLON_BIF_ID_BUFFER)
 * gets the content ID. options may be null for the defaults. */
QUILLON_BIF_API QuillonBifStatus QUILLON_BIF_CALL quillon_bif_build(const char *media_path,
                                                                    const QuillonBifOptions *options,
                                                                    unsigned char **file, size_t *file_size, char *id,
                                                                    size_t id_size);

/* The same, stored as root_dir\<content ID>\bif.bif (the directory is made,
 * an old file replaced). id (may be null) gets the content ID. */
QUILLON_BIF_API QuillonBifStatus QUILLON_BIF_CALL quillon_bif_write(const char *root_dir, const char *media_path,
                                                                    const QuillonBifOptions *options, char *id,
                                                                    size_t id_size);

/* Frees a buffer from quillon_bif_build. Null is allowed. */
QUILLON_BIF_API void QUILLON_BIF_CALL quillon_bif_free(void *buffer);

/* Reads and verifies a block-info file as quillon.dll does. *bif gets a
 * handle to be closed with quillon_bif_close. */
QUILLON_BIF_API QuillonBifStatus QUILLON_BIF_CALL quillon_bif_open(const char *path, QuillonBif **bif);
/* The same from the file's bytes in memory (copied). */
QUILLON_BIF_API QuillonBifStatus QUILLON_BIF_CALL quillon_bif_open_bytes(const void *data, size_t size,
                                                                         QuillonBif **bif);
/* Null is allowed. */
QUILLON_BIF_API void QUILLON_BIF_CALL quillon_bif_close(QuillonBif *bif);

QUILLON_BIF_API QuillonBifStatus QUILLON_BIF_CALL quillon_bif_get_info(const QuillonBif *bif, QuillonBifInfo *info);
/* The hash of block `block` (QUILLON_BIF_HASH_BYTES bytes into hash). */
QUILLON_BIF_API QuillonBifStatus QUILLON_BIF_CALL quillon_bif_block_hash(const QuillonBif *bif, uint32_t block,
                                                                         unsigned char *hash);
/* The CRC-32 of block `block`; QUILLON_BIF_E_NO_CRC when the file has no table. */
QUILLON_BIF_API QuillonBifStatus QUILLON_BIF_CALL quillon_bif_block_crc(const QuillonBif *bif, uint32_t block,
                                                                        uint32_t *crc);

/* The upper-case base32 text of a 20-byte hash into text (text_size >=
 * QUILLON_BIF_ID_BUFFER), as block hashes are usually shown. */
QUILLON_BIF_API QuillonBifStatus QUILLON_BIF_CALL quillon_bif_hash_text(const unsigned char *hash, char *text,
                                                                        size_t text_size);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_BIF_H */

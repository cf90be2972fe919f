/*
 * quillon_bif.dll called from C: a block-info file made through the interface
 * and read back, checked against values worked out here from the media bytes
 * (a bitwise CRC-32 of this file's own, the layout's offsets decoded by hand)
 * and against a content ID computed once outside this library; then the
 * status of every bad input.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillon_bif.h"

/* Failed checks are counted rather than ending the program, so one run reports them all; main
   turns the count into the exit code. */
static int failures;

/* The do/while (0) makes the macro a single statement, usable in an if without braces. Execution
   goes on after a failure, so code that depends on a checked value needs its own guard. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            ++failures;                                                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                   \
        }                                                                                                              \
    } while (0)
/* The call is evaluated once, into got_, because it may write files or allocate; the later uses
   read the saved status. */
#define CHECK_STATUS(call, want)                                                                                       \
    do {                                                                                                               \
        QuillonBifStatus got_ = (call);                                                                                \
        if (got_ != (want)) {                                                                                          \
            ++failures;                                                                                                \
            fprintf(stderr, "%s:%d: %s gave %d (%s), wanted %s\n", __FILE__, __LINE__, #call, (int)got_,               \
                    quillon_bif_status_text(got_), #want);                                                             \
        }                                                                                                              \
    } while (0)

#define BLOCK 2097152u
/* 6291555 bytes: three full blocks and a fourth of 99 bytes, so the short last block is covered
   too. */
#define MEDIA_SIZE (3u * BLOCK + 99u)

/* Reference CRC-32 (reflected, polynomial 0xEDB88320), one bit at a time. */
static uint32_t RefCrc32(const unsigned char *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    size_t i;
    int k;
    for (i = 0; i < n; ++i) {
        c ^= p[i];
        /* 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
           applied without a branch. */
        for (k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    /* With n = 0 the start value is inverted straight back, giving 0. */
    return c ^ 0xFFFFFFFFu;
}

static uint32_t Le32(const unsigned char *p)
{
    /* Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
       overflow at << 24. Bytes 80 8D 5B 00 give 0x005B8D80, which is 6000000. */
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int WriteFileBytes(const char *path, const void *data, size_t size)
{
    FILE *f = fopen(path, "wb");
    int ok;
    if (f == NULL)
        return 0;
    /* A size of 0 succeeds and leaves an empty file, which the empty media and the cut to 0 bytes
       rely on. */
    ok = fwrite(data, 1, size, f) == size;
    /* fclose stands first so that the file is closed even after a short write, and its result
       counts because buffered bytes may fail to reach the disk only there. */
    return fclose(f) == 0 && ok;
}

/* The whole file into a malloc'd buffer; NULL when it cannot be read. */
static unsigned char *ReadFileBytes(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    unsigned char *buf;
    long n;
    if (f == NULL)
        return NULL;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* At least one byte is asked for, so an empty file still gives a non-null buffer and NULL
       keeps meaning failure. The caller releases the buffer with free. */
    buf = (unsigned char *)malloc(n > 0 ? (size_t)n : 1);
    if (buf != NULL && fread(buf, 1, (size_t)n, f) != (size_t)n) {
        free(buf);
        buf = NULL;
    }
    fclose(f);
    *size = (size_t)n;
    return buf;
}

/* Scratch directory of this run. main sets it before the first test, and PathIn builds the tests'
   paths under it. */
static char dir[MAX_PATH];

/* out must have room for dir, a backslash, the name and the terminating zero; the callers pass
   MAX_PATH buffers. */
static void PathIn(char *out, const char *name)
{
    sprintf(out, "%s\\%s", dir, name);
}

/* The content made and read back, every field checked. */
static void KnownContent(const unsigned char *media)
{
    /* Computed once with Python 3 (hashlib.sha1 of LE32(size) and the 2048
     * bytes at each multiple of 393222, base64.b32encode, lower case). */
    static const char kId[] = "uprwn2g5ohu2pqlhsw7vtdzbbaqbf6ux";
    char mediaPath[MAX_PATH], root[MAX_PATH], bifPath[MAX_PATH], id[QUILLON_BIF_ID_BUFFER];
    unsigned char *file = NULL, *built = NULL;
    size_t size = 0, builtSize = 0;
    QuillonBifOptions o;
    QuillonBif *bif = NULL;
    QuillonBifInfo info;
    const unsigned char *body;
    uint32_t i, crc;

    PathIn(mediaPath, "clip.wmv");
    PathIn(root, "root");
    CHECK(WriteFileBytes(mediaPath, media, MEDIA_SIZE));
    CreateDirectoryA(root, NULL);

    /* Defaults first, then the fields under test: what is not set below, such as the author, keeps
       its default and is expected back empty. */
    quillon_bif_options_init(&o);
    o.flags = QUILLON_BIF_CRC | QUILLON_BIF_TIME_GIVEN;
    o.media_time = 1000;
    /* Lies inside the third block and leaves 6291555 - 6000000 = 291555 bytes as the index length. */
    o.index_offset = 6000000;
    o.title = "My clip";
    /* The ID must come out the same from writing the file and from the separate ID call, and both
       must match the constant. */
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, id, sizeof id), QUILLON_BIF_OK);
    CHECK(strcmp(id, kId) == 0);
    CHECK_STATUS(quillon_bif_content_id(mediaPath, id, sizeof id), QUILLON_BIF_OK);
    CHECK(strcmp(id, kId) == 0);

    /* The expected ID, not the returned one, names the content directory, so this also checks
       where the file was put. */
    sprintf(bifPath, "%s\\%s\\bif.bif", root, kId);
    file = ReadFileBytes(bifPath, &size);
    /* 1 header text byte + 20 hash bytes + a body of 218. The body is 122 bytes up to the block
       hashes, 4 * 20 of hashes and 4 * 4 of CRCs. */
    CHECK(file != NULL && size == 239);
    /* The fixed offsets below reach up to the last of the 239 bytes, so nothing further can be
       read from a missing or shorter file. */
    if (file == NULL || size != 239)
        return;

    /* No header text: its zero byte, the 20-byte body hash, then the body. */
    CHECK(file[0] == 0);
    body = file + 21;
    CHECK(memcmp(body, ".FPI", 4) == 0);
    CHECK(Le32(body + 4) == 1000);
    CHECK(memcmp(body + 8, "CRC\0", 4) == 0);
    /* The body CRC covers the body from its length field at 56 to its end, 162 bytes, and so
       leaves out itself and the time before it. */
    CHECK(Le32(body + 12) == RefCrc32(body + 56, 218 - 56));
    CHECK(Le32(body + 56) == 218);
    CHECK(Le32(body + 60) == MEDIA_SIZE);
    CHECK(Le32(body + 72) == 6000000 && Le32(body + 76) == MEDIA_SIZE - 6000000);
    CHECK(body[84] == 0xFF && body[85] == 0xFF); /* no ASF or RealMedia header */
    /* The block count, 4, as two little-endian bytes. */
    CHECK(body[86] == 4 && body[87] == 0);
    CHECK(Le32(body + 88) == BLOCK);
    /* Ten bytes are compared, the seven of the title and three zeros, to see that zero bytes
       follow the text. */
    CHECK(memcmp(body + 92, "My clip\0\0\0", 10) == 0);
    for (i = 0; i < 4; ++i) {
        const uint32_t length = i < 3 ? BLOCK : 99;
        /* The CRC table is the end of the body: entries at 202, 206, 210 and 214, the last one
           over just 99 bytes. */
        CHECK(Le32(body + 202 + 4 * i) == RefCrc32(media + i * BLOCK, length));
    }

    /* The same bytes in memory. */
    CHECK_STATUS(quillon_bif_build(mediaPath, &o, &built, &builtSize, NULL, 0), QUILLON_BIF_OK);
    /* Both calls got the same options, the given time included, so the results must agree byte for
       byte. */
    CHECK(built != NULL && builtSize == size && memcmp(built, file, size) == 0);
    /* Memory handed out by the library goes back through its own free function, since a DLL may
       use another heap than this program. */
    quillon_bif_free(built);

    /* Read back from the file: every field as laid out above. */
    CHECK_STATUS(quillon_bif_open(bifPath, &bif), QUILLON_BIF_OK);
    if (bif != NULL) {
        CHECK_STATUS(quillon_bif_get_info(bif, &info), QUILLON_BIF_OK);
        CHECK(info.media_size == MEDIA_SIZE && info.media_time == 1000 && info.crc_check);
        CHECK(info.body_crc == Le32(body + 12) && info.body_length == 218);
        CHECK(info.index_offset == 6000000 && info.index_length == MEDIA_SIZE - 6000000);
        CHECK(info.media_kind == QUILLON_BIF_KIND_NONE);
        CHECK(info.block_count == 4 && info.block_size == BLOCK);
        CHECK(strcmp(info.title, "My clip") == 0 && info.author[0] == 0 && info.header_text[0] == 0);
        CHECK(strcmp(info.content_id, kId) == 0);
        /* The whole-file hash takes body bytes 102 to 121, right before the first block hash. */
        CHECK(memcmp(info.whole_file_hash, body + 102, 20) == 0);
        /* The body hash is stored outside the body, in file bytes 1 to 20. */
        CHECK(memcmp(info.body_hash, file + 1, 20) == 0);
        CHECK(strcmp(info.path, bifPath) == 0);
        for (i = 0; i < 4; ++i) {
            unsigned char h[QUILLON_BIF_HASH_BYTES];
            CHECK_STATUS(quillon_bif_block_hash(bif, i, h), QUILLON_BIF_OK);
            /* Block hashes start at 122, 20 bytes each; the fourth ends at 201, where the CRC
               table follows. */
            CHECK(memcmp(h, body + 122 + 20 * i, 20) == 0);
            CHECK_STATUS(quillon_bif_block_crc(bif, i, &crc), QUILLON_BIF_OK);
            CHECK(crc == RefCrc32(media + i * BLOCK, i < 3 ? BLOCK : 99));
        }
        /* With four blocks, index 4 is the first one out of range. id serves as a plain output
           buffer here; its text is no longer needed. */
        CHECK_STATUS(quillon_bif_block_hash(bif, 4, (unsigned char *)id), QUILLON_BIF_E_RANGE);
        CHECK_STATUS(quillon_bif_block_crc(bif, 4, &crc), QUILLON_BIF_E_RANGE);
        quillon_bif_close(bif);
    }

    /* Bad block-info files: truncated, one byte changed. */
    {
        /* Nothing at all; one byte short of the full body hash; inside the whole-file hash; inside
           the third block hash; one byte short of the complete file. */
        static const size_t cuts[] = {0, 20, 131, 200, 238};
        size_t c;
        char badPath[MAX_PATH];
        PathIn(badPath, "bad.bif");
        for (c = 0; c < sizeof cuts / sizeof cuts[0]; ++c) {
            /* The variable still holds the handle closed above. Cleared, it shows after both calls
               that a failed open hands out no handle. */
            bif = NULL;
            CHECK(WriteFileBytes(badPath, file, cuts[c]));
            CHECK_STATUS(quillon_bif_open(badPath, &bif), QUILLON_BIF_E_FORMAT);
            CHECK_STATUS(quillon_bif_open_bytes(file, cuts[c], &bif), QUILLON_BIF_E_FORMAT);
            CHECK(bif == NULL);
        }
        /* The body hash and the body from its length field on are checked;
         * the words before (time, check tag, body CRC, reserved) are not. */
        for (c = 1; c < size; c += c < 21 ? 5 : 23) {
            /* Skips body offsets 4 to 55, which are file offsets 25 to 76. The loop visits 1, 6,
               11 and 16 in the hash, 21 in the tag, then goes on by 23: 44 and 67 are skipped and
               90 is the next one tried. */
            if (c >= 21 + 4 && c < 21 + 56)
                continue;
            /* Flips one bit; the same XOR after the call restores it, so each try has a single
               changed byte. */
            file[c] ^= 0x40;
            CHECK_STATUS(quillon_bif_open_bytes(file, size, &bif), QUILLON_BIF_E_FORMAT);
            file[c] ^= 0x40;
        }
        /* Opens again with all the flips undone, which shows that the failures came from the
           changed bytes and not from a damaged buffer. */
        CHECK_STATUS(quillon_bif_open_bytes(file, size, &bif), QUILLON_BIF_OK);
        quillon_bif_close(bif);
    }
    free(file);
}

/* A file checked by hash carries no CRC table. */
static void HashChecked(void)
{
    char mediaPath[MAX_PATH];
    unsigned char small[5000];
    unsigned char *file = NULL;
    size_t size = 0, i;
    QuillonBif *bif = NULL;
    QuillonBifInfo info;
    /* A marker value: the refused CRC call below must leave it unchanged. */
    uint32_t crc = 7;

    for (i = 0; i < sizeof small; ++i)
        small[i] = (unsigned char)(i * 7);
    PathIn(mediaPath, "small.asf");
    CHECK(WriteFileBytes(mediaPath, small, sizeof small));
    /* Null options stand for the defaults: no CRC table and no index. The 5000 bytes are less than
       one block, hence a block count of 1. */
    CHECK_STATUS(quillon_bif_build(mediaPath, NULL, &file, &size, NULL, 0), QUILLON_BIF_OK);
    CHECK_STATUS(quillon_bif_open_bytes(file, size, &bif), QUILLON_BIF_OK);
    /* Freed while the handle is still in use: the queries below depend on the handle not pointing
       into these bytes. */
    quillon_bif_free(file);
    if (bif == NULL)
        return;
    CHECK_STATUS(quillon_bif_get_info(bif, &info), QUILLON_BIF_OK);
    CHECK(!info.crc_check && info.block_count == 1 && info.media_size == sizeof small);
    /* A handle opened from memory has no file behind it, so its path is empty. */
    CHECK(info.index_offset == QUILLON_BIF_NO_INDEX && info.path[0] == 0);
    CHECK_STATUS(quillon_bif_block_crc(bif, 0, &crc), QUILLON_BIF_E_NO_CRC);
    CHECK(crc == 7);
    quillon_bif_close(bif);
}

static void BadInputs(void)
{
    /* Room for one character more than the limit and a terminating zero, which static storage
       already provides. */
    static char longTitle[QUILLON_BIF_MAX_TITLE + 2];
    char mediaPath[MAX_PATH], emptyPath[MAX_PATH], missing[MAX_PATH], root[MAX_PATH];
    char id[QUILLON_BIF_ID_BUFFER];
    unsigned char media[300], *file = NULL;
    size_t size = 0;
    QuillonBifOptions o;
    QuillonBif *bif = NULL;

    memset(media, 0x5A, sizeof media);
    PathIn(mediaPath, "m.bin");
    PathIn(emptyPath, "empty.bin");
    PathIn(missing, "missing.bin");
    PathIn(root, "root2");
    CreateDirectoryA(root, NULL);
    CHECK(WriteFileBytes(mediaPath, media, sizeof media));
    /* Zero bytes are written from media, which just creates the empty file. */
    CHECK(WriteFileBytes(emptyPath, media, 0));

    CHECK_STATUS(quillon_bif_write(root, missing, NULL, id, sizeof id), QUILLON_BIF_E_OPEN);
    CHECK_STATUS(quillon_bif_content_id(missing, id, sizeof id), QUILLON_BIF_E_OPEN);
    /* A directory given as the media file is reported like a missing one. */
    CHECK_STATUS(quillon_bif_build(dir, NULL, &file, &size, NULL, 0), QUILLON_BIF_E_OPEN);
    CHECK_STATUS(quillon_bif_write(root, emptyPath, NULL, NULL, 0), QUILLON_BIF_E_EMPTY_MEDIA);
    CHECK_STATUS(quillon_bif_open(missing, &bif), QUILLON_BIF_E_OPEN);
    /* This file exists and can be read, but its 300 equal bytes are no block-info file, so the
       status is a format error and not an open error. */
    CHECK_STATUS(quillon_bif_open(mediaPath, &bif), QUILLON_BIF_E_FORMAT);
    CHECK(bif == NULL);

    /* Arguments. */
    CHECK_STATUS(quillon_bif_write(NULL, mediaPath, NULL, NULL, 0), QUILLON_BIF_E_ARGUMENT);
    CHECK_STATUS(quillon_bif_write(root, NULL, NULL, NULL, 0), QUILLON_BIF_E_ARGUMENT);
    CHECK_STATUS(quillon_bif_build(mediaPath, NULL, NULL, &size, NULL, 0), QUILLON_BIF_E_ARGUMENT);
    CHECK_STATUS(quillon_bif_open(NULL, &bif), QUILLON_BIF_E_ARGUMENT);
    CHECK_STATUS(quillon_bif_open_bytes(media, sizeof media, NULL), QUILLON_BIF_E_ARGUMENT);
    CHECK_STATUS(quillon_bif_get_info(NULL, NULL), QUILLON_BIF_E_ARGUMENT);
    /* A buffer of just the ID's characters leaves no place for the terminating zero and is
       refused. */
    CHECK_STATUS(quillon_bif_content_id(mediaPath, id, QUILLON_BIF_ID_CHARS), QUILLON_BIF_E_BUFFER_TOO_SMALL);
    CHECK_STATUS(quillon_bif_write(root, mediaPath, NULL, id, QUILLON_BIF_ID_CHARS), QUILLON_BIF_E_BUFFER_TOO_SMALL);

    /* Options, each on its own over the defaults. */
    quillon_bif_options_init(&o);
    o.flags = 0x8000u;
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_E_ARGUMENT);
    quillon_bif_options_init(&o);
    memset(longTitle, 'x', QUILLON_BIF_MAX_TITLE + 1);
    o.title = longTitle;
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_E_TEXT_TOO_LONG);
    /* Cuts the title to exactly the longest length allowed. o.title points at this array, so the
       next write sees the shorter text. */
    longTitle[QUILLON_BIF_MAX_TITLE] = 0;
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_OK);
    quillon_bif_options_init(&o);
    /* The offset must lie inside the media: 300 would leave an index of no bytes, while 299 leaves
       one byte and is accepted. */
    o.index_offset = sizeof media;
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_E_INDEX_RANGE);
    o.index_offset = sizeof media - 1;
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_OK);
    quillon_bif_options_init(&o);
    /* Refused under the default flags, then accepted with the any-size flag. That flag stays set
       for the sizes below, and 0 is refused even so. */
    o.block_size = 1048576;
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_E_BLOCK_SIZE);
    o.flags = QUILLON_BIF_ANY_BLOCK_SIZE;
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_OK);
    o.block_size = 0;
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_E_BLOCK_SIZE);
    o.block_size = 4; /* 75 blocks: the file stays small */
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_OK);
    o.block_size = 1; /* 300 blocks: 6000 bytes of hashes alone, still loadable */
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_OK);

    /* A root that is a file: the content directory cannot be made. */
    CHECK_STATUS(quillon_bif_write(mediaPath, mediaPath, NULL, NULL, 0), QUILLON_BIF_E_WRITE);

    CHECK(strcmp(quillon_bif_status_text(QUILLON_BIF_E_FORMAT), "not a loadable block-info file") == 0);
    /* A value outside the enumeration still gives a text, so a status can be printed without
       checking it first. */
    CHECK(strcmp(quillon_bif_status_text((QuillonBifStatus)999), "unknown status") == 0);
}

/* A media of 51200 two-byte blocks makes a file far past the loadable size. */
static void TooManyBlocks(void)
{
    char mediaPath[MAX_PATH], root[MAX_PATH];
    /* Static, so 100 KB stay off the stack and the media is all zeros without being filled. */
    static unsigned char media[102400];
    QuillonBifOptions o;
    PathIn(mediaPath, "many.bin");
    PathIn(root, "root3");
    CreateDirectoryA(root, NULL);
    CHECK(WriteFileBytes(mediaPath, media, sizeof media));
    quillon_bif_options_init(&o);
    o.flags = QUILLON_BIF_ANY_BLOCK_SIZE;
    /* 51200 blocks would fit a two-byte count, but their hashes alone take 1024000 bytes. The size
       limit and the count limit give the same status. */
    o.block_size = 2;
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_E_TOO_MANY_BLOCKS);
    o.block_size = 1; /* 102400 blocks: more than a block count can hold */
    CHECK_STATUS(quillon_bif_write(root, mediaPath, &o, NULL, 0), QUILLON_BIF_E_TOO_MANY_BLOCKS);
}

/* Empties the directory depth first, because RemoveDirectoryA refuses one that still has entries.
   Failures are ignored, so a path that does not exist is no error. */
static void RemoveTree(const char *path)
{
    char pattern[MAX_PATH], child[MAX_PATH];
    WIN32_FIND_DATAA fd;
    HANDLE h;
    sprintf(pattern, "%s\\*", path);
    h = FindFirstFileA(pattern, &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            /* Following these two entries would recurse into the same directory without end, or
               climb into the parent and delete there. */
            if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0)
                continue;
            sprintf(child, "%s\\%s", path, fd.cFileName);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileA(child);
        } while (FindNextFileA(h, &fd));
        /* Closed before the removal below, since an open search handle can keep the directory from
           going away. */
        FindClose(h);
    }
    RemoveDirectoryA(path);
}

int main(void)
{
    char base[MAX_PATH];
    unsigned char *media = (unsigned char *)malloc(MEDIA_SIZE);
    uint32_t i;

    if (media == NULL)
        return 1;
    for (i = 0; i < MEDIA_SIZE; ++i)
        media[i] = (unsigned char)((i * 2654435761u) >> 24);
    GetTempPathA(MAX_PATH, base);
    /* GetTempPathA ends its result with a backslash, so none is added. The process id keeps runs
       at the same time apart. */
    sprintf(dir, "%squillon_bif_api_%lu", base, (unsigned long)GetCurrentProcessId());
    /* Process ids are reused, so a directory left by an ended run may have this name; it is
       cleared first. */
    RemoveTree(dir);
    CreateDirectoryA(dir, NULL);

    KnownContent(media);
    HashChecked();
    BadInputs();
    TooManyBlocks();

    RemoveTree(dir);
    free(media);
    printf("%s: %d failed check(s)\n", failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}

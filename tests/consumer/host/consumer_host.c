/*
 * consumer_host ROOT PGFDIR
 *
 * A host linked with quillon.dll and quillon_bif.dll through their import
 * libraries. It makes a media file, writes its block-info file under ROOT with
 * the block-info interface, starts the library, writes every block as its
 * download engine would, and reads the virtual file back as a player would,
 * checking every byte. PGFDIR holds the page file ("pgfpath").
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillon.h"
#include "quillon_bif.h"

#define MEDIA_SIZE (QUILLON_BIF_BLOCK_SIZE + 40000u)

static unsigned char MediaByte(uint32_t i)
{
    return (unsigned char)((i * 2246822519u) >> 23);
}

static int Fail(const char *what)
{
    fprintf(stderr, "consumer_host: %s (error %lu)\n", what, (unsigned long)GetLastError());
    return 1;
}

/* File calls of the host's own import table, each in a function of its own so
 * that the compiler keeps reading the import slot the library patches. */
static __attribute__((noinline)) HANDLE HostOpen(const char *path, DWORD access, DWORD disposition)
{
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, disposition, FILE_ATTRIBUTE_NORMAL,
                       NULL);
}

static __attribute__((noinline)) BOOL WriteAt(HANDLE h, const unsigned char *data, DWORD length, DWORD offset)
{
    DWORD done = 0;
    if (SetFilePointer(h, (LONG)offset, NULL, FILE_BEGIN) != offset)
        return FALSE;
    return WriteFile(h, data, length, &done, NULL) && done == length;
}

static __attribute__((noinline)) BOOL ReadSome(HANDLE h, unsigned char *data, DWORD length, DWORD *got)
{
    return ReadFile(h, data, length, got, NULL);
}

static __attribute__((noinline)) DWORD SizeOf(HANDLE h)
{
    return GetFileSize(h, NULL);
}

static __attribute__((noinline)) BOOL HostClose(HANDLE h)
{
    return CloseHandle(h);
}

int main(int argc, char **argv)
{
    char media[MAX_PATH], path[MAX_PATH], ini[MAX_PATH], id[QUILLON_BIF_ID_BUFFER];
    wchar_t root[MAX_PATH];
    unsigned char *bytes, *back;
    QuillonBifOptions options;
    QuillonBifStatus s;
    HANDLE h;
    FILE *f;
    uint32_t i, done;
    DWORD got;
    int failed = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: consumer_host ROOT PGFDIR\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    bytes = (unsigned char *)malloc(MEDIA_SIZE);
    back = (unsigned char *)malloc(MEDIA_SIZE);
    if (bytes == NULL || back == NULL)
        return Fail("out of memory");
    for (i = 0; i < MEDIA_SIZE; ++i)
        bytes[i] = MediaByte(i);

    /* The media file the publisher has, outside the root. */
    CreateDirectoryA(argv[1], NULL);
    sprintf(media, "%s\\..\\consumer_media.wmv", argv[1]);
    f = fopen(media, "wb");
    if (f == NULL || fwrite(bytes, 1, MEDIA_SIZE, f) != MEDIA_SIZE || fclose(f) != 0)
        return Fail("cannot write the media file");

    quillon_bif_options_init(&options);
    options.flags = QUILLON_BIF_CRC;
    options.title = "consumer";
    s = quillon_bif_write(argv[1], media, &options, id, sizeof id);
    if (s != QUILLON_BIF_OK) {
        fprintf(stderr, "consumer_host: quillon_bif_write: %s\n", quillon_bif_status_text(s));
        return 1;
    }
    printf("content %s, block-info library %s\n", id, quillon_bif_version());

    /* The page file goes into PGFDIR. */
    GetWindowsDirectoryA(ini, sizeof ini);
    strcat(ini, "\\lmnetwork.ini");
    WritePrivateProfileStringA("vodnet", "pgfpath", argv[2], ini);
    WritePrivateProfileStringA(NULL, NULL, NULL, ini);

    /* The player's placeholder, made before the library starts. */
    sprintf(path, "%s\\%s\\player.wmv", argv[1], id);
    f = fopen(path, "wb");
    if (f == NULL || fclose(f) != 0)
        return Fail("cannot make the player's placeholder");

    /* Started with the wide form of the root, as a host whose root the ANSI
     * code page may not hold does. */
    if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, root, MAX_PATH) == 0)
        return Fail("cannot widen the root");
    InitialRootDirW(root);

    /* The download engine: every block through a "block" path, whole pieces. */
    sprintf(path, "%s\\%s\\download_block.wmv", argv[1], id);
    h = HostOpen(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE)
        failed = Fail("cannot open the download path");
    for (done = 0; !failed && done < MEDIA_SIZE; done += QUILLON_BIF_BLOCK_SIZE) {
        const DWORD n = MEDIA_SIZE - done < QUILLON_BIF_BLOCK_SIZE ? MEDIA_SIZE - done : QUILLON_BIF_BLOCK_SIZE;
        if (!WriteAt(h, bytes + done, n, done))
            failed = Fail("a block write was refused");
    }
    if (h != INVALID_HANDLE_VALUE)
        HostClose(h);

    /* The player: its placeholder file, read through the virtual file. */
    sprintf(path, "%s\\%s\\player.wmv", argv[1], id);
    if (!failed) {
        h = HostOpen(path, GENERIC_READ, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) {
            failed = Fail("cannot open the player path");
        } else {
            if (SizeOf(h) != MEDIA_SIZE)
                failed = Fail("the virtual file has the wrong size");
            for (done = 0; !failed && done < MEDIA_SIZE; done += got) {
                if (!ReadSome(h, back + done, 65536 < MEDIA_SIZE - done ? 65536 : MEDIA_SIZE - done, &got) || got == 0)
                    failed = Fail("a player read failed");
            }
            if (!failed && memcmp(back, bytes, MEDIA_SIZE) != 0) {
                for (i = 0; back[i] == bytes[i]; ++i) {
                }
                fprintf(stderr, "consumer_host: the virtual file differs from the media at byte %u\n", i);
                failed = 1;
            }
            HostClose(h);
        }
    }
    Uninitial();
    WritePrivateProfileStringA("vodnet", "pgfpath", NULL, ini);
    WritePrivateProfileStringA(NULL, NULL, NULL, ini);
    free(bytes);
    free(back);
    if (failed)
        return 1;
    printf("consumer_host: read %u bytes of the virtual file, all equal to the media\n", MEDIA_SIZE);
    return 0;
}

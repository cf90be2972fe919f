/*
 * minimal_host.c - the smallest complete host of quillon.dll, in plain C.
 *
 *   minimal_host ROOT [SECONDS]
 *   minimal_host --help | -h | --version
 *
 * Loads quillon.dll (from beside the program or the DLL search path), starts it
 * on ROOT, registers one receiver thread for every notice, prints what arrives
 * for SECONDS seconds (default 10), then stops the library and unloads it.
 *
 * WARNING: it registers for 0x40C, and that registration starts a local scan
 * of ROOT that DELETES every content directory under ROOT with no block stored
 * in the page file (a content made but not yet downloaded goes too). It prints
 * the scan's result, the 0x40C entries, as they arrive. Run it on a root whose
 * contents you can lose, or take WM_LOCALBITSETCHECKCOMPLETE out of ids[].
 *
 * A real host would act on the notices: fetch the range of a wait notice at
 * once, fetch ahead of a block-change notice, and write what it fetched through
 * its download-engine path ROOT\<content ID>\<name with "block">.<media ext>.
 * Build: part of the Windows build (target minimal_host); it includes
 * include/quillon.h and links nothing of the library.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillon.h"

static PFN_InitialRootDir pInitialRootDir;
static PFN_Uninitial pUninitial;
static PFN_RegMessageRecv pRegMessageRecv;
static volatile LONG scanResults; /* 0x40C messages received */

static const char usage[] = "usage: minimal_host ROOT [SECONDS]\n"
                            "Starts quillon.dll on ROOT and prints its notices for SECONDS (default 10).\n"
                            "WARNING: it registers for 0x40C, which starts a local scan of ROOT that\n"
                            "deletes every content directory under ROOT with no block stored in the\n"
                            "page file. The scan's result (the 0x40C entries) is printed.\n"
                            "  -h, --help   show this and exit\n"
                            "  --version    show the version and exit\n"
                            "Exit status: 0 done, 1 the library could not be loaded or started, 2 bad arguments.\n";

/* A bad command line: one line naming it, a hint, exit code 2. Nothing is
 * started, so a mistyped option never becomes a root that the scan clears. */
static int BadArgument(const char *why, const char *argument)
{
    fprintf(stderr, "minimal_host: %s%s\nRun \"minimal_host --help\" for the usage.\n", why, argument);
    return 2;
}

/* The receiver: a thread with a message loop. Notices arrive as thread
 * messages posted by the library's relay thread. */
static DWORD WINAPI Receiver(LPVOID ready)
{
    MSG msg;
    /* The thread's message queue must exist before anyone posts to it. */
    PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE);
    SetEvent((HANDLE)ready);
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        switch (msg.message) {
        case QUILLON_MSG_WAIT_NOTICE: {
            /* The library's own record: read it now, never free it. */
            const QuillonReadNotice *n = (const QuillonReadNotice *)msg.wParam;
            printf("wanted now: %.*s at %lu, %lu bytes\n", (int)n->id_length, QuillonNoticeContentId(n),
                   (unsigned long)n->offset, (unsigned long)n->length);
            break;
        }
        case QUILLON_MSG_BLOCK_CHANGE: {
            const QuillonReadNotice *n = (const QuillonReadNotice *)msg.wParam;
            printf("player at: %.*s %lu\n", (int)n->id_length, QuillonNoticeContentId(n), (unsigned long)n->offset);
            break;
        }
        case WM_LOCALBITSETCHECKCOMPLETE: {
            /* The scan's result: lParam records, one per content the page file
             * has a record of; this copy is ours to free. */
            const LocalBitsetEntry *e = (const LocalBitsetEntry *)msg.wParam;
            LPARAM i;
            InterlockedIncrement(&scanResults);
            printf("scan result: %ld content(s) in the page file\n", (long)msg.lParam);
            for (i = 0; e != NULL && i < msg.lParam; ++i)
                printf("  stored: %lu of %lu blocks of %s\n", (unsigned long)e[i].blocks_present,
                       (unsigned long)e[i].block_count, e[i].bif_path);
            HeapFree(GetProcessHeap(), 0, (void *)msg.wParam);
            break;
        }
        case QUILLON_MSG_BLOCK_DROPPED: {
            const DroppedBlockEntry *d = (const DroppedBlockEntry *)msg.wParam;
            printf("dropped from the page file: block %lu\n", (unsigned long)d->block);
            HeapFree(GetProcessHeap(), 0, (void *)msg.wParam);
            break;
        }
        case QUILLON_MSG_WAIT_FAILED:
            printf("a read gave up waiting\n");
            break;
        default:
            break;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    static const unsigned short ids[] = {QUILLON_MSG_WAIT_NOTICE, QUILLON_MSG_BLOCK_CHANGE, WM_LOCALBITSETCHECKCOMPLETE,
                                         QUILLON_MSG_BLOCK_DROPPED, QUILLON_MSG_WAIT_FAILED};
    HMODULE dll;
    HANDLE ready, thread;
    DWORD receiver;
    unsigned i;
    const char *root = NULL, *secondsText = NULL;
    int seconds = 10, arg;

    for (arg = 1; arg < argc; ++arg) {
        const char *a = argv[arg];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        if (strcmp(a, "--version") == 0) {
            printf("minimal_host %s\n", QUILLON_VERSION_TEXT);
            return 0;
        }
        if (a[0] == '-')
            return BadArgument("unknown argument ", a);
        if (root == NULL)
            root = a;
        else if (secondsText == NULL)
            secondsText = a;
        else
            return BadArgument("too many arguments: ", a);
    }
    if (root == NULL)
        return BadArgument("no root directory given", "");
    if (secondsText != NULL) {
        char *end = NULL;
        const long n = strtol(secondsText, &end, 10);
        if (end == secondsText || *end != '\0' || n < 0 || n > 86400)
            return BadArgument("SECONDS must be a whole number from 0 to 86400, not ", secondsText);
        seconds = (int)n;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    dll = LoadLibraryA("quillon.dll");
    if (dll == NULL) {
        fprintf(stderr, "cannot load quillon.dll (error %lu)\n", GetLastError());
        return 1;
    }
    pInitialRootDir = (PFN_InitialRootDir)(void *)GetProcAddress(dll, "InitialRootDir");
    pUninitial = (PFN_Uninitial)(void *)GetProcAddress(dll, "Uninitial");
    pRegMessageRecv = (PFN_RegMessageRecv)(void *)GetProcAddress(dll, "RegMessageRecv");
    if (!pInitialRootDir || !pUninitial || !pRegMessageRecv) {
        fprintf(stderr, "quillon.dll lacks an export\n");
        FreeLibrary(dll);
        return 1;
    }

    ready = CreateEventA(NULL, TRUE, FALSE, NULL);
    thread = CreateThread(NULL, 0, Receiver, ready, 0, &receiver);
    if (thread == NULL || WaitForSingleObject(ready, 10000) != WAIT_OBJECT_0) {
        fprintf(stderr, "cannot start the receiver thread\n");
        FreeLibrary(dll);
        return 1;
    }

    /* Start first, then register: registering for WM_LOCALBITSETCHECKCOMPLETE
     * starts a local scan of ROOT, which needs the started library. */
    pInitialRootDir(root);
    for (i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        if (!pRegMessageRecv(ids[i], receiver))
            fprintf(stderr, "registration for 0x%03X refused\n", ids[i]);
        else if (ids[i] == WM_LOCALBITSETCHECKCOMPLETE)
            printf("local scan of %s started: it deletes the content directories there that have\n"
                   "no block stored in the page file\n",
                   root);
    }

    /* From here on, the process's media player reads virtual files under ROOT.
     * This host only listens. */
    printf("running on %s for %d s\n", root, seconds);
    Sleep((DWORD)seconds * 1000);

    /* Stop: no read waits any more, every hook is removed. Only then end the
     * receiver and unload the library. */
    pUninitial();
    PostThreadMessageA(receiver, WM_QUIT, 0, 0);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    CloseHandle(ready);
    FreeLibrary(dll);
    /* A scan posts nothing when the page file has no record, or when it kept
     * everything because a page file could not be read. */
    if (scanResults == 0)
        printf("no scan result arrived: the page file holds no content, or it could not be read;\n"
               "content directories under %s without stored blocks may have been deleted\n",
               root);
    printf("stopped\n");
    return 0;
}

// quillon-demo: a small host process. It loads quillon.dll, starts it on a fresh
// root directory, registers a receiver thread for the library's notices, and
// shows what reaches that receiver through the library's relay thread.
#include <windows.h>

#include <cstdio>

#include "host_support.h"

int main()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    testhost::Library lib;
    if (!lib.Load()) {
        std::printf("quillon-demo: cannot load quillon.dll (error %lu)\n", GetLastError());
        return 1;
    }
    std::string root = testhost::MakeTempDir("demo-root");
    std::printf("root directory    %s\n", root.c_str());

    std::set<DWORD> before = testhost::ProcessThreads();
    lib.InitialRootDir(root.c_str());
    std::vector<DWORD> started = testhost::NewThreads(before);
    if (started.size() != 1) {
        std::printf("quillon-demo: expected one relay thread, found %u\n", static_cast<unsigned>(started.size()));
        return 1;
    }
    DWORD relay = started[0];
    std::printf("relay thread      %lu\n", relay);

    testhost::Receiver receiver;
    for (WORD id : {QUILLON_MSG_WAIT_NOTICE, QUILLON_MSG_BLOCK_CHANGE, QUILLON_MSG_BLOCK_DROPPED,
                    QUILLON_MSG_WAIT_FAILED, QUILLON_MSG_FOREIGN})
        std::printf("register 0x%03X    %s\n", id, lib.RegMessageRecv(id, receiver.Id()) ? "accepted" : "refused");
    std::printf("register 0x410    %s (internal id)\n", lib.RegMessageRecv(0x410, receiver.Id()) ? "accepted" : "refused");

    // Another module of the process posts a notice to the relay, which forwards
    // it to every registered receiver.
    PostThreadMessageA(relay, QUILLON_MSG_FOREIGN, 0x51, 0x1A);
    if (!receiver.WaitFor(1, 10000)) {
        std::printf("quillon-demo: no notice reached the receiver\n");
        return 1;
    }
    testhost::Received got = receiver.Messages()[0];
    std::printf("receiver %lu got  message 0x%03X wParam 0x%lX lParam 0x%lX\n", receiver.Id(), got.id,
                static_cast<unsigned long>(got.wParam), static_cast<unsigned long>(got.lParam));

    lib.Uninitial();
    std::printf("stopped           relay thread %s\n", testhost::ThreadAlive(relay) ? "still running" : "ended");
    RemoveDirectoryA(root.c_str());
    return 0;
}

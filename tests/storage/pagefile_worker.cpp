// Helper process of the multi-process page file tests. It uses the page file of
// the prefix as any process of the machine would.
//   pagefile_worker store <id> <blocks> <start event>   stores blocks 0..n-1 of content id
//   pagefile_worker verify <blocks> <id>...             reads them all back and compares
//   pagefile_worker hold <held event> <release event>    holds the write-protect event
// Exit code 0 on success.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/page_file_set.h"
#include "storage_test_support.h"

using namespace quillon;

static int Store(int id, uint32_t blocks, const char *startName)
{
    HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, startName);
    if (!start || WaitForSingleObject(start, 60000) != WAIT_OBJECT_0)
        return 2;
    CPageFileSet set;
    test::FakeContent c(uint8_t(id), blocks * kBlockDataSize);
    for (uint32_t b = 0; b < blocks; ++b) {
        const std::vector<uint8_t> bytes = c.Block(b);
        if (!set.SaveBlock(c, b, bytes.data(), uint32_t(bytes.size()), Hash20{}).store.Written()) {
            std::fprintf(stderr, "store %d block %u failed\n", id, b);
            return 10 + int(b);
        }
    }
    return 0;
}

static int Verify(uint32_t blocks, const std::vector<int> &ids)
{
    CPageFileSet set;
    std::vector<uint8_t> got(kBlockDataSize);
    for (int id : ids) {
        test::FakeContent c(uint8_t(id), blocks * kBlockDataSize);
        for (uint32_t b = 0; b < blocks; ++b) {
            uint32_t count = 0;
            if (!set.ReadRange(c, b, 0, kBlockDataSize, count, got.data()) || count != kBlockDataSize ||
                got != c.Block(b)) {
                std::fprintf(stderr, "verify %d block %u failed\n", id, b);
                return 20;
            }
        }
    }
    return 0;
}

static int Hold(const char *heldName, const char *releaseName)
{
    HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, heldName);
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, releaseName);
    if (!held || !release)
        return 2;
    CWriteProtectEvent event;
    CWriteEventHold hold(event, 10000);
    if (!hold.Held())
        return 3;
    SetEvent(held);
    return WaitForSingleObject(release, 60000) == WAIT_OBJECT_0 ? 0 : 4;
}

int main(int argc, char **argv)
{
    if (argc >= 5 && std::string(argv[1]) == "store")
        return Store(std::atoi(argv[2]), uint32_t(std::atoi(argv[3])), argv[4]);
    if (argc >= 4 && std::string(argv[1]) == "verify") {
        std::vector<int> ids;
        for (int i = 3; i < argc; ++i)
            ids.push_back(std::atoi(argv[i]));
        return Verify(uint32_t(std::atoi(argv[2])), ids);
    }
    if (argc >= 4 && std::string(argv[1]) == "hold")
        return Hold(argv[2], argv[3]);
    return 1;
}

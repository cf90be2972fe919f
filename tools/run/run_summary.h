#pragma once
// What quillon-run and its agent in the program's process exchange. Settings
// go to the agent as environment variables of the child; the agent's state
// and counters come back in a record of a named mapping that quillon-run
// creates, updated while the program runs and read when it has ended.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace quillonrun {

// The agent's start function, exported by name: DWORD WINAPI f(void *).
const char kAgentStartExport[] = "QuillonRunAgentStart";
const char kAgentDll[] = "quillon-run-agent.dll";

// Environment of the child.
const char kEnvSummary[] = "QUILLON_RUN_SUMMARY";       // name of the mapping
const char kEnvRoot[] = "QUILLON_RUN_ROOT";             // the host's root directory
const char kEnvSource[] = "QUILLON_RUN_SOURCE";         // the media file
const char kEnvContentId[] = "QUILLON_RUN_CONTENT_ID";  // the content ID quillon-run named the path with
const char kEnvRate[] = "QUILLON_RUN_RATE";             // bytes per second, 0: as fast as possible
const char kEnvLatency[] = "QUILLON_RUN_LATENCY";       // ms
const char kEnvLoss[] = "QUILLON_RUN_LOSS";             // share of pieces lost
const char kEnvSeed[] = "QUILLON_RUN_SEED";
const char kEnvCrc[] = "QUILLON_RUN_CRC";                  // "1": blocks checked by CRC-32
const char kEnvPlaceholder[] = "QUILLON_RUN_PLACEHOLDER";  // bytes of the player's placeholder
const wchar_t kEnvName[] = L"QUILLON_RUN_NAME";           // the player file's name (--name), UTF-16
// With --url the agent runs the HTTP engine instead of the simulated one;
// quillon-run has already put the block-info file and the placeholder under
// the root, so the agent takes the content's size and hash from here.
const char kEnvUrl[] = "QUILLON_RUN_URL";                  // the media's URL
const char kEnvMediaSize[] = "QUILLON_RUN_MEDIA_SIZE";     // bytes, as the block-info file gives
const char kEnvFileHash[] = "QUILLON_RUN_FILE_HASH";       // the whole-file hash, 40 hex digits
const char kEnvConnections[] = "QUILLON_RUN_CONNECTIONS";  // requests under way at once
const char kEnvAhead[] = "QUILLON_RUN_AHEAD";              // read-ahead window in blocks

const LONG kSummaryMagic = 0x4E555251;  // "QRUN"

enum AgentState : LONG { kAgentNotStarted = 0, kAgentRunning = 1, kAgentFailed = 2 };

// Every field is 32-bit and written whole by the agent (InterlockedExchange);
// quillon-run reads it once the program has ended and checks it before use.
struct AgentSummary {
    volatile LONG magic;  // kSummaryMagic once the agent has the record
    volatile LONG state;  // AgentState
    volatile LONG mediaSize;
    volatile LONG blocks;
    volatile LONG blocksStored;
    volatile LONG pieces;
    volatile LONG piecesWritten;
    volatile LONG piecesLost;
    volatile LONG writesRefused;
    volatile LONG bytesWritten;
    volatile LONG engineMs;           // from the engine's start to its last piece; 0 while it runs
    volatile LONG firstReadMs;        // from the engine's start to the player's first read; 0: none
    volatile LONG piecesAtFirstRead;  // pieces written by then
    volatile LONG waitNotices;        // 0x40A
    volatile LONG blockChanges;       // 0x40B
    volatile LONG waitFailures;       // 0x40F
    volatile LONG blocksDropped;      // 0x40D
    volatile LONG delayWaits;         // GetDelayTmCnt, summed over its resets
    volatile LONG delaySeconds;
    volatile LONG updates;  // times the agent refreshed the record
    // The HTTP engine's, with --url.
    volatile LONG http;           // 1: the HTTP engine ran
    volatile LONG requests;       // Range requests sent
    volatile LONG bytesReceived;  // body bytes of accepted answers
    volatile LONG retries;        // requests asked again after a passing fault
    volatile LONG refetches;      // blocks fetched again after failing their check
    volatile LONG fetching;       // the lowest block being fetched now; -1: none
    volatile LONG fetchingCount;  // how many are
    volatile LONG engineFailed;   // 1: the engine ended the run (the message says why)
    volatile LONG failedBlock;    // the block that ended it; -1: none
    char message[256];            // why the agent or its engine failed, zero-terminated
};
static_assert(sizeof(AgentSummary) == 29 * 4 + 256, "summary layout");
static_assert(offsetof(AgentSummary, message) == 116, "summary layout");

}  // namespace quillonrun

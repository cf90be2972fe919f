#pragma once
// Log formats of the open, read and write paths. The texts are narrow strings in
// the GBK code page (936), written byte for byte; each comment gives the meaning.

namespace quillon {

// ReadFile 1: current position, expected length
constexpr char kLogReadFileEntry[] =
    "\r\n ReadFile 1. hFile:%x, \xB5\xB1\xC7\xB0\xCE\xBB\xD6\xC3:%ld, \xC6\xDA\xCD\xFB\xB3\xA4\xB6\xC8:%ld.";
// sending block-change notice, current block
constexpr char kLogBlockChangeNotice[] = "\r\n\xB7\xA2\xCB\xCD\xBF\xE9\xB8\xC4\xB1\xE4\xCD\xA8\xD6\xAA ===== "
                                         ",\xB5\xB1\xC7\xB0\xBF\xE9=%d %d %d %s offset=%d.===";
// no block manager to wait on was found
constexpr char kLogNoBlockManager[] = "\r\n\xC3\xBB\xD3\xD0\xD5\xD2\xB5\xBD\xD2\xAA\xB5\xC8\xB4\xFD\xB6\xD4\xD3\xA6\xB5"
                                      "\xC4\xBF\xE9\xB9\xDC\xC0\xED\xC6\xF7\xA3\xA1ID=%s.";
// waiting for data, block number
constexpr char kLogWaitingForData[] =
    "\r\n %d: \xB5\xC8\xB4\xFD\xCA\xFD\xBE\xDD\xA3\xAC\xBF\xE9\xB1\xE0\xBA\xC5=%d,offset=%d.len=%d,readthreadid=%d.";
// waiting ended
constexpr char kLogWaitEnded[] = "\n %d:---\xB5\xC8\xB4\xFD\xCA\xC2\xBC\xFE\xBD\xE1\xCA\xF8---";
// waiting for data failed, reading file
constexpr char kLogWaitFailed[] =
    "\r\n "
    "%d:~~~~\xB5\xC8\xB4\xFD\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1@@@"
    "\xB6\xC1\xCE\xC4\xBC\xFE";
// memory read, current position, expected length
constexpr char kLogMemoryRead[] =
    "\r\n \xC4\xDA\xB4\xE6\xB6\xC1\xC8\xA1 hFile:%x, \xB5\xB1\xC7\xB0\xCE\xBB\xD6\xC3:%ld, "
    "\xC6\xDA\xCD\xFB\xB3\xA4\xB6\xC8:%ld. theadID:%ld";
// writing file, block number
constexpr char kLogWriteFile[] =
    "\r\n %d:###\xD0\xB4\xCE\xC4\xBC\xFE\xA3\xAC\xBF\xE9\xB1\xE0\xBA\xC5=%d,offset=%d.len=%d";
// block number, computed SHA-1, SHA-1 given in the block-info file
constexpr char kLogWriteBlockErr[] = "BlockNo:%d, \xBC\xC6\xCB\xE3\xB5\xC3\xB5\xBD\xB5\xC4Sha1:%s, \xD4\xAD"
                                     "BIF\xD6\xD0Sha1:%s";

}  // namespace quillon

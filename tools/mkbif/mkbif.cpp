// quillon-mkbif: writes the block-info file of a media file for a host's root
// directory, or shows one.
//
//   quillon-mkbif [options] MEDIA ROOT   creates ROOT\<content ID>\bif.bif and
//                                        prints the content ID
//   quillon-mkbif --show FILE            loads FILE as the library does and
//                                        prints what it holds
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "blockinfo/bif_layout.h"
#include "blockinfo/bif_writer.h"
#include "blockinfo/file_piece_info.h"

using namespace quillon;

namespace {

const char kUsage[] =
    "usage: quillon-mkbif [options] MEDIA ROOT\n"
    "       quillon-mkbif --show FILE\n"
    "Creates ROOT\\<content ID>\\bif.bif for MEDIA and prints the content ID.\n"
    "  --crc                check blocks by CRC-32 (the file carries a CRC table)\n"
    "  --hash               check blocks by their sampled hash (default)\n"
    "  --index-offset N     the media's index starts at byte N (length: size - N)\n"
    "  --no-index           the media has no index (default)\n"
    "  --title TEXT         at most 256 characters\n"
    "  --author TEXT        at most 128 characters\n"
    "  --rights TEXT        at most 128 characters\n"
    "  --header TEXT        header text, at most 2048 characters\n"
    "  --time SECONDS       media file time (default: its last-write time)\n"
    "  --duration SECONDS   --max-bitrate BPS   --avg-bitrate BPS\n"
    "  --kind asf|rm|none   media kind (default: from the media's first bytes)\n"
    "  --block-size BYTES   (default 2097152)\n"
    "  --no-body-crc        store 0 as the body CRC\n";

bool ParseU32(const char *text, uint32_t &out) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return false;
  out = uint32_t(v);
  return true;
}

uint32_t LastWriteSeconds(const char *path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return 0;
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  const unsigned long long kEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME units
  if (t.QuadPart < kEpoch) return 0;
  const unsigned long long seconds = (t.QuadPart - kEpoch) / 10000000ull;
  return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(seconds);
}

const char *KindName(uint16_t kind) {
  switch (kind) {
    case kMediaKindAsf: return "asf";
    case kMediaKindRealMedia: return "rm";
    case kMediaKindNone: return "none";
    default: return "unknown";
  }
}

int Show(const char *path) {
  CFilePieceInfo info;
  if (!info.LoadBifFile(path)) {
    std::fprintf(stderr, "quillon-mkbif: %s is not a loadable block-info file\n", path);
    return 1;
  }
  std::printf("file: %s\n", info.Path().c_str());
  std::printf("header: %s\n", info.HeaderText().c_str());
  std::printf("body length: %u\n", info.BodyLength());
  std::printf("body hash: %s\n", info.BodyHash().ToBase32().c_str());
  std::printf("body crc: 0x%08X\n", info.BodyCrc());
  std::printf("content id: %s\n", ContentIdOf(info.WholeFileHash()).c_str());
  std::printf("media size: %u\n", info.MediaFileSize());
  std::printf("media time: %u\n", info.MediaFileTime());
  std::printf("check: %s\n", info.HasCrcTag() ? "crc" : "hash");
  if (info.IndexOffset() == kBifNoIndex)
    std::printf("index: none\n");
  else
    std::printf("index: offset %u length %u\n", info.IndexOffset(), info.IndexLength());
  std::printf("duration: %u\n", info.Duration());
  std::printf("bit rate: max %u avg %u\n", info.MaxBitRate(), info.AvgBitRate());
  std::printf("media kind: %s\n", KindName(info.MediaKind()));
  std::printf("title: %s\n", info.Title().c_str());
  std::printf("author: %s\n", info.Author().c_str());
  std::printf("rights: %s\n", info.Rights().c_str());
  std::printf("blocks: %u of %u bytes\n", info.BlockCount(), info.BlockSize());
  for (uint32_t i = 0; i < info.BlockCount(); ++i) {
    CSha1Hash h;
    info.GetBlockHash(i, h);
    uint32_t crc = 0;
    if (info.GetBlockCrc(i, crc))
      std::printf("block %u: %s crc 0x%08X\n", i, h.ToBase32().c_str(), crc);
    else
      std::printf("block %u: %s\n", i, h.ToBase32().c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--show") == 0) return Show(argv[2]);

  BifWriteOptions o;
  bool timeGiven = false;
  const char *positional[2] = {nullptr, nullptr};
  int npos = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (a == "--crc") {
      o.crcCheck = true;
    } else if (a == "--hash") {
      o.crcCheck = false;
    } else if (a == "--no-index") {
      o.indexOffset = kBifNoIndex;
    } else if (a == "--no-body-crc") {
      o.bodyCrc = false;
    } else if (a == "--index-offset") {
      ok = ParseU32(value, o.indexOffset), ++i;
    } else if (a == "--time") {
      ok = ParseU32(value, o.mediaTime), ++i, timeGiven = true;
    } else if (a == "--duration") {
      ok = ParseU32(value, o.duration), ++i;
    } else if (a == "--max-bitrate") {
      ok = ParseU32(value, o.maxBitRate), ++i;
    } else if (a == "--avg-bitrate") {
      ok = ParseU32(value, o.avgBitRate), ++i;
    } else if (a == "--block-size") {
      ok = ParseU32(value, o.blockSize) && o.blockSize != 0, ++i;
    } else if (a == "--title" || a == "--author" || a == "--rights" || a == "--header") {
      ok = value != nullptr, ++i;
      if (ok) {
        (a == "--title" ? o.title : a == "--author" ? o.author : a == "--rights" ? o.rights
                                                                                 : o.headerText) = value;
      }
    } else if (a == "--kind") {
      ++i;
      o.detectMediaKind = false;
      if (value && std::strcmp(value, "asf") == 0)
        o.mediaKind = kMediaKindAsf;
      else if (value && std::strcmp(value, "rm") == 0)
        o.mediaKind = kMediaKindRealMedia;
      else if (value && std::strcmp(value, "none") == 0)
        o.mediaKind = kMediaKindNone;
      else
        ok = false;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      ok = false;
    } else if (npos < 2) {
      positional[npos++] = argv[i];
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "quillon-mkbif: bad argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (npos != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!timeGiven) o.mediaTime = LastWriteSeconds(positional[0]);
  std::string id, error;
  if (!WriteBifFileFromMedia(positional[1], positional[0], o, id, &error)) {
    std::fprintf(stderr, "quillon-mkbif: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", id.c_str());
  return 0;
}

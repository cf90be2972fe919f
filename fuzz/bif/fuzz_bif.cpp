// Block-info bytes through the loading path. The first input byte picks how the
// rest is used:
//   0  as a whole block-info file (LoadBifBytes)
//   1  as a body whose body hash and CRC are made to match, so that parsing past
//      the integrity checks is reached
//   2  as 1, with the body-length field also made to match
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blockinfo/bif_layout.h"
#include "blockinfo/crc32.h"
#include "blockinfo/file_piece_info.h"
#include "blockinfo/sample_source.h"
#include "blockinfo/sampled_hash.h"

using namespace quillon;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckLoaded(const CFilePieceInfo &info)
{
    const uint32_t n = info.BlockCount();
    Check(n <= 0xFFFF);
    Check((info.BlockHashes() != nullptr) == (n != 0));
    Check((info.BlockCrcs() != nullptr) == (n != 0 && info.HasCrcTag()));
    // A file that declares CRCs holds one for every block, after the hashes.
    Check(!info.HasCrcTag() || info.BodyLength() >= kBifFixedLength + CSha1Hash::kSize + uint64_t(n) * 24);
    Check(info.Title().size() <= kBifMaxTitle);
    Check(info.Author().size() <= kBifMaxAuthor);
    Check(info.Rights().size() <= kBifMaxRights);
    CSha1Hash h;
    uint32_t crc;
    Check(!info.GetBlockHash(n, h));
    Check(!info.GetBlockCrc(n, crc));
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Check(info.GetBlockHash(i, h));
        const uint32_t len = info.BlockLength(i);
        Check(len != 0 && len <= info.BlockSize());
        total += len;
    }
    Check(total == info.MediaFileSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 60000)
        return 0;
    const uint8_t mode = data[0] % 3;
    std::vector<uint8_t> rest(data + 1, data + size);  // exact size, so ASan sees overreads
    CFilePieceInfo info;
    if (mode == 0) {
        if (info.LoadBifBytes(rest.data(), uint32_t(rest.size()), "Z:\\r\\id\\bif.bif"))
            CheckLoaded(info);
        return 0;
    }
    if (rest.size() < kBifMinBodyLength) {
        Check(!info.ParseBody("h", CSha1Hash(), rest.data(), uint32_t(rest.size()), 0));
        return 0;
    }
    const uint32_t length = uint32_t(rest.size());
    if (mode == 2)
        BifStore32(rest.data() + kBifBodyLengthAt, length);
    const CCrc32 crc;
    const uint32_t bodyCrc = crc.Compute(rest.data() + kBifCheckedFrom, length - kBifCheckedFrom);
    if (rest[kBifBodyCrcAt] & 1)
        BifStore32(rest.data() + kBifBodyCrcAt, bodyCrc);
    CRegionSampleSource source(rest.data() + kBifCheckedFrom, length - kBifCheckedFrom);
    std::string text;
    Check(ComputeSampledHash(length, source, text));
    const CSha1Hash hash(text.c_str());
    if (info.ParseBody("header", hash, rest.data(), length, 0)) {
        CheckLoaded(info);
        Check(info.BodyLength() == length);
        Check(std::memcmp(info.Body(), rest.data(), length) == 0);
    } else {
        Check(info.BlockHashes() == nullptr && info.Body() == nullptr);
    }
    // The same body with a wrong expected hash never loads.
    CSha1Hash wrong = hash;
    wrong.Bytes()[0] ^= 1;
    Check(!info.ParseBody(nullptr, wrong, rest.data(), length, 0));
    return 0;
}

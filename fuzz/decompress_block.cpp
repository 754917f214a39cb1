// Arbitrary bytes as a block, decoded with both forms on one long-lived instance, so that the
// storage left by earlier inputs is reused. The promises: a block shorter than its header is
// refused; any other block succeeds with a count within the header's claim plus the slack;
// every value up to max(claim, count) is readable, and those past the count are zero. The hosts'
// check that a block is whole agrees with the decoder: it counts what decode gives, only a whole
// block proves its count, the quick check by encoding again gives what the walk gives, and the
// values it calls complete come back the same whatever bytes follow the block.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "block_check.h"
#include "block_header.h"
#include "fuzz_check.h"
#include "xelo_compressor.h"

namespace {

// A claim of billions of values is honoured with lazily zeroed storage, which the fuzzer's own
// malloc limit would report as a failure, and checking its zeros would take all the run's time:
// claims are cut to 16 bits here, and the cost of a huge claim is a unit test's subject instead.
constexpr uint32_t kMaxClaim = 0xFFFF;
constexpr uint64_t kSlack = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static XeloCompressor* c = XeloCompressor_Create();
    FUZZ_CHECK(c != nullptr);
    std::vector<uint8_t> block(data, data + size);  // exact size: a read past it is caught
    if (size >= kXeloBlockHeaderBytes) {
        // The count is little-endian: clearing its two high bytes cuts it to 16 bits.
        block[kXeloBlockCountOffset + 2] = 0;
        block[kXeloBlockCountOffset + 3] = 0;
    }
    const uint8_t* bytes = block.empty() ? data : block.data();

    const int32_t* s = nullptr;
    const uint32_t* u = nullptr;
    uint32_t sCount = 7, uCount = 7;
    bool sOk = XeloCompressor_DecompressInt32(c, bytes, uint32_t(size), &s, &sCount);
    if (size < kXeloBlockHeaderBytes) {
        FUZZ_CHECK(!sOk && sCount == 7);
        FUZZ_CHECK(!XeloCompressor_DecompressUInt32(c, bytes, uint32_t(size), &u, &uCount));
        return 0;
    }
    uint32_t claim = xeloBlockCount(block.data());
    FUZZ_CHECK(claim <= kMaxClaim);
    FUZZ_CHECK(sOk);
    FUZZ_CHECK(uint64_t{sCount} <= uint64_t{claim} + kSlack);
    size_t readable = std::max<size_t>(claim, sCount);
    std::vector<int32_t> signedCopy(s, s + readable);
    for (size_t i = sCount; i < claim; ++i) FUZZ_CHECK(signedCopy[i] == 0);

    FUZZ_CHECK(XeloCompressor_DecompressUInt32(c, bytes, uint32_t(size), &u, &uCount));
    FUZZ_CHECK(uCount == sCount);
    FUZZ_CHECK(readable == 0 || std::memcmp(u, signedCopy.data(), readable * 4) == 0);
    FUZZ_CHECK(std::strcmp(XeloCompressor_GetLastError(c), "VLC compressor: OK") == 0);

    XeloBlockCheck check;
    xeloCheckBlock(bytes, size, &check);
    FUZZ_CHECK(check.claimed == claim && check.decoded == uCount);
    FUZZ_CHECK(check.complete <= check.decoded);
    FUZZ_CHECK(check.fault != kXeloBlockSound || (uCount == claim && check.complete == claim));
    // The quick proof by encoding again never disagrees with the walk, in any field.
    XeloBlockCheck quick;
    xeloCheckDecodedBlock(bytes, size, u, uCount, c, XeloCompressor_CompressUInt32, &quick);
    FUZZ_CHECK(quick.fault == check.fault && quick.claimed == check.claimed &&
               quick.decoded == check.decoded && quick.complete == check.complete &&
               quick.endByte == check.endByte && quick.trailingBytes == check.trailingBytes);
    std::vector<uint8_t> extended(bytes, bytes + size);
    extended.insert(extended.end(), 8, 0xFF);
    FUZZ_CHECK(XeloCompressor_DecompressUInt32(c, extended.data(), uint32_t(extended.size()), &u,
                                               &uCount));
    FUZZ_CHECK(uCount >= check.complete);
    for (uint32_t i = 0; i < check.complete; ++i) FUZZ_CHECK(u[i] == uint32_t(signedCopy[i]));
    return 0;
}

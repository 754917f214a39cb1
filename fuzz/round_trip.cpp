// Arbitrary bytes as an array of 32-bit values: both compress forms, then both decompress forms,
// must give the array back bit for bit, in a block exactly as long as the magnitude classes say.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "test_bytes.h"
#include "xelo_compressor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static XeloCompressor* c = XeloCompressor_Create();
    FUZZ_CHECK(c != nullptr);
    std::vector<uint32_t> values(size / 4 + 1);  // one spare so the address is never null
    std::memcpy(values.data(), data, size / 4 * 4);
    values.resize(size / 4);
    auto n = uint32_t(values.size());
    const uint32_t* in = values.data();

    const uint8_t* block = nullptr;
    uint32_t blockSize = 0;
    FUZZ_CHECK(XeloCompressor_CompressUInt32(c, in, n, &block, &blockSize));
    FUZZ_CHECK(blockSize == xelo::test::predictedBlockBytes(values));
    std::vector<uint8_t> unsignedBlock(block, block + blockSize);
    FUZZ_CHECK(XeloCompressor_CompressInt32(c, reinterpret_cast<const int32_t*>(in), n, &block,
                                            &blockSize));
    FUZZ_CHECK(blockSize == unsignedBlock.size());
    FUZZ_CHECK(std::memcmp(block + 4, unsignedBlock.data() + 4, blockSize - 4) == 0);

    const uint32_t* u = nullptr;
    const int32_t* s = nullptr;
    uint32_t count = 0;
    FUZZ_CHECK(XeloCompressor_DecompressUInt32(c, block, blockSize, &u, &count));
    FUZZ_CHECK(count == n && std::memcmp(u, in, size_t(n) * 4) == 0);
    FUZZ_CHECK(XeloCompressor_DecompressInt32(c, unsignedBlock.data(), blockSize, &s, &count));
    FUZZ_CHECK(count == n && std::memcmp(s, in, size_t(n) * 4) == 0);
    return 0;
}

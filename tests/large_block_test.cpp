// A payload of 2^28 bytes and more needs bit counts beyond 31 bits; it must still come back.
#include <gtest/gtest.h>

#include "xelo_compressor.h"

namespace {

TEST(LargeBlock, PayloadPast2To28BytesRoundTrips) {
    // Alternating 0 and 2^31: every value after the first is an escape of 40 bits.
    const uint32_t n = (uint32_t{1} << 31) / 40 + 16;
    std::vector<uint32_t> values(n);
    for (uint32_t i = 0; i < n; ++i) values[i] = (i & 1) << 31;

    XeloCompressor* c = XeloCompressor_Create();
    ASSERT_NE(c, nullptr);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(XeloCompressor_CompressUInt32(c, values.data(), n, &data, &size));
    uint64_t payloadBits = 40ull * n + 16;
    EXPECT_GE(payloadBits / 8, uint64_t{1} << 28);
    EXPECT_EQ(size, 8 + (payloadBits + 7) / 8);

    const uint32_t* back = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(XeloCompressor_DecompressUInt32(c, data, size, &back, &count));
    ASSERT_EQ(count, n);
    EXPECT_TRUE(std::equal(values.begin(), values.end(), back));
    XeloCompressor_Delete(c);
}

}  // namespace

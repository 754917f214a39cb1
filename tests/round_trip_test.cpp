// Every array comes back bit for bit, in both forms, and its block is exactly as long as the
// magnitude classes predict.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "test_support.h"
#include "xelo_compressor.h"

namespace xelo::test {
namespace {

// Passes each array through one compressor handle, first as unsigned and then as signed values,
// and compares both results with the input. The fixture makes a new handle for each test, while
// the arrays within a test share it, so a round trip also runs on whatever state the previous one
// left. The tests only build arrays; the checks sit in the shared helper.
class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = XeloCompressor_Create();
        ASSERT_NE(c_, nullptr);
    }
    void TearDown() override { XeloCompressor_Delete(c_); }

    // A failed ASSERT leaves only this helper, so a caller's loop still goes on to its next array.
    void expectRoundTrip(const Values& v) {
        uint32_t n = uint32_t(v.size());
        static const uint32_t kNoValues[1] = {0};  // a null array is refused even when empty
        const uint32_t* in = v.empty() ? kNoValues : v.data();
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        uint32_t count = 0;

        ASSERT_TRUE(XeloCompressor_CompressUInt32(c_, in, n, &data, &size));
        EXPECT_EQ(size, predictedBlockBytes(v));
        // Copied because data and size are overwritten by the signed pass, whose block is then
        // compared with this one.
        Bytes block(data, data + size);
        const uint32_t* u = nullptr;
        ASSERT_TRUE(XeloCompressor_DecompressUInt32(c_, block.data(), size, &u, &count));
        ASSERT_EQ(count, n);
        EXPECT_TRUE(std::equal(v.begin(), v.end(), u));

        auto* s = reinterpret_cast<const int32_t*>(in);
        ASSERT_TRUE(XeloCompressor_CompressInt32(c_, s, n, &data, &size));
        EXPECT_TRUE(std::equal(block.begin() + 4, block.end(), data + 4));  // only the tag differs
        const int32_t* back = nullptr;
        ASSERT_TRUE(XeloCompressor_DecompressInt32(c_, data, size, &back, &count));
        ASSERT_EQ(count, n);
        EXPECT_TRUE(std::equal(v.begin(), v.end(), reinterpret_cast<const uint32_t*>(back)));
    }

    XeloCompressor* c_ = nullptr;
};

TEST_F(RoundTrip, EveryClassEdgeInBothSignsFromAnyStart) {
    const int32_t edges[] = {0,   1,   15,   16,   47,   48,   111,  112,   239,      240,
                             495, 496, 1007, 1008, 2031, 2032, 2033, 65536, INT32_MAX};
    const int32_t starts[] = {0,         -1,       1000, INT32_MAX - 2500, INT32_MIN + 2500,
                              INT32_MAX, INT32_MIN};
    for (int32_t start : starts) {
        Values v{uint32_t(start)};
        // From s the values run s + d, s, s - d, s. The differences are +d, -d, -d, +d, so both
        // signs are covered and the next edge starts from s again.
        for (int32_t d : edges) {
            v.push_back(v.back() + uint32_t(d));
            v.push_back(v.back() - uint32_t(d));
            v.push_back(v.back() - uint32_t(d));
            v.push_back(v.back() + uint32_t(d));
        }
        SCOPED_TRACE(start);
        expectRoundTrip(v);
    }
}

TEST_F(RoundTrip, ExtremesAndWrappingDifferences) {
    const std::vector<std::vector<int32_t>> cases = {
        {INT32_MIN},
        {INT32_MAX},
        {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},  // differences of -1 and +1 mod 2^32
        {INT32_MAX, INT32_MIN},
        {0, INT32_MIN, 0, INT32_MIN},  // a difference of -2^31 must be an escape
        {-1, 0, -1, INT32_MIN, -1, INT32_MAX, 1},
        {0, -2031, 1, -2032, 0},
    };
    for (const auto& c : cases) expectRoundTrip(asBits(c));
}

TEST_F(RoundTrip, SignalsOfEveryShape) {
    std::mt19937 engine(20261222);
    auto rng = [&] { return uint32_t(engine()); };
    for (uint32_t step : {0u, 3u, 15u, 100u, 1500u, 40000u, 0xFFFFFFFFu}) {
        Values v(5000);
        uint32_t x = rng();
        for (auto& e : v) {
            // r - step lies between -step and step: for step 3, rng() % 7 gives 0 to 6, hence -3
            // to 3. Step 0 keeps x constant, and the largest step ignores r and draws x afresh.
            uint32_t r = step == 0 ? 0 : rng() % (step == 0xFFFFFFFFu ? step : 2 * step + 1);
            x = step == 0xFFFFFFFFu ? rng() : x + r - step;
            e = x;
        }
        SCOPED_TRACE(step);
        expectRoundTrip(v);
    }
}

// An empty array must give the 8 header bytes alone; a single value adds a 40-bit escape and a
// 16-bit terminator, 15 bytes in all.
TEST_F(RoundTrip, EmptyAndSingleValues) {
    expectRoundTrip({});
    expectRoundTrip({0});
    expectRoundTrip({0xDEADBEEF});
}

}  // namespace
}  // namespace xelo::test

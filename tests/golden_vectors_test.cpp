// Stored blocks depend on these exact bytes.
#include "golden_vectors.h"

#include <gtest/gtest.h>

#include <climits>

#include "test_support.h"
#include "xelo_compressor.h"

namespace xelo::test {

// GoogleTest finds this by argument-dependent lookup, so it must sit in Golden's own namespace and
// outside the unnamed one below. Without it, a failing case would be printed as raw bytes.
void PrintTo(const Golden& c, std::ostream* os) { *os << c.name; }

namespace {

class GoldenVector : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenVector, EncoderWritesExactlyTheseBytesAndStaysInItsRoom) {
    const Golden& g = GetParam();
    Bytes expected = hexBytes(g.payload);
    Values values = asBits(g.values);
    // The 16 bytes past the room are a guard filled with 0xAA. An encoder that writes beyond
    // encodeRoomBytes changes one of them, while bytes between the length and the room may hold
    // anything.
    size_t room = codec::encodeRoomBytes(values.size());
    Bytes out(room + 16, 0xAA);
    uint64_t length = codec::encode(values.data(), uint32_t(values.size()), out.data());
    // A wrong length must end the test here, because the next line copies that many bytes out of
    // the buffer.
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + long(length)), expected);
    for (size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA) << "byte " << i;
}

TEST_P(GoldenVector, ReferenceEncoderStoresWholeZeroPaddedWords) {
    const Golden& g = GetParam();
    Bytes expected = hexBytes(g.payload);
    Values values = asBits(g.values);
    Bytes out(expected.size() + 16, 0xAA);
    uint64_t length = reference::encode(values.data(), uint32_t(values.size()), out.data());
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + long(length)), expected);
    // Rounds up to a multiple of four: a 7-byte payload gives 8, so one zero byte must follow it,
    // and an 8-byte payload gets no padding. From there on the 0xAA fill must be untouched.
    size_t wordEnd = (length + 3) / 4 * 4;
    for (size_t i = length; i < out.size(); ++i) {
        EXPECT_EQ(out[i], i < wordEnd ? 0x00 : 0xAA) << "byte " << i;
    }
}

TEST_P(GoldenVector, BothDecodersGiveTheValuesBack) {
    const Golden& g = GetParam();
    EXPECT_EQ(decodePayload(hexBytes(g.payload)), asBits(g.values));
    EXPECT_EQ(decodePayload(hexBytes(g.payload), 1 << 16, reference::decode), asBits(g.values));
}

TEST_P(GoldenVector, BlocksOfBothFormsCarryTagCountAndPayload) {
    const Golden& g = GetParam();
    Values bits = asBits(g.values);
    uint32_t count = uint32_t(g.values.size());
    XeloCompressor* c = XeloCompressor_Create();
    ASSERT_NE(c, nullptr);

    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(XeloCompressor_CompressInt32(c, g.values.data(), count, &data, &size));
    EXPECT_EQ(Bytes(data, data + size), blockOf(0x0000BCA3, count, hexBytes(g.payload)));
    ASSERT_TRUE(XeloCompressor_CompressUInt32(c, bits.data(), count, &data, &size));
    // An owned copy, since the loop below overwrites its first byte.
    Bytes block(data, data + size);
    EXPECT_EQ(block, blockOf(0x0000BCA2, count, hexBytes(g.payload)));

    // Either decompress form reads a block of either tag.
    const int32_t* signedOut = nullptr;
    const uint32_t* unsignedOut = nullptr;
    uint32_t decoded = 0;
    // The tag is stored low byte first, so block[0] is the part that differs between 0xBCA2 and
    // 0xBCA3. The 0x00 round matches neither form and must still decode.
    for (int tag : {0xA2, 0xA3, 0x00}) {
        block[0] = uint8_t(tag);
        ASSERT_TRUE(XeloCompressor_DecompressInt32(c, block.data(), size, &signedOut, &decoded));
        EXPECT_EQ(std::vector<int32_t>(signedOut, signedOut + decoded), g.values);
        ASSERT_TRUE(XeloCompressor_DecompressUInt32(c, block.data(), size, &unsignedOut, &decoded));
        EXPECT_EQ(Values(unsignedOut, unsignedOut + decoded), bits);
    }
    XeloCompressor_Delete(c);
}

// The entry's name becomes part of the test name, so names in kGoldens must be unique and use just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Payloads, GoldenVector, ::testing::ValuesIn(kGoldens),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(GoldenSizes, HundredEqualValuesTake650Bits) {
    EXPECT_EQ(encodePayload(Values(100, 42)).size(), 82u);  // 40 + 6 * 99 + 16 bits
}

// With a count of zero, even the 16-bit ending is left out: four tag bytes and four count bytes
// make up the whole block.
TEST(GoldenSizes, EmptyArrayIsAHeaderOnly) {
    XeloCompressor* c = XeloCompressor_Create();
    int32_t unused = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(XeloCompressor_CompressInt32(c, &unused, 0, &data, &size));
    EXPECT_EQ(Bytes(data, data + size), hexBytes("A3 BC 00 00 00 00 00 00"));
    XeloCompressor_Delete(c);
}

}  // namespace
}  // namespace xelo::test

// The C boundary's rules: identity, null handles and arguments, what a failure leaves alone,
// the last-error texts, and how long returned addresses live.
#include <gtest/gtest.h>

#include <cstring>

#include "compressor/vlc_compressor.h"
#include "test_support.h"
#include "xelo_compressor.h"

namespace xelo::test {
namespace {

// Drives the compressor through its C functions with output variables preset to recognisable
// values, so a refused call that writes to them shows up as a changed sentinel. The Instance
// fixture gives each of its tests a new handle and deletes it afterwards. Blocks come from that
// handle, copied into Bytes where a later compress would overwrite them, or from blockOf and
// encodePayload, which can pair a header count with a payload holding fewer values. The last test
// uses VlcCompressor directly to compare the sizes of its signed and unsigned arrays.
const uint8_t* const kSentinelData = reinterpret_cast<const uint8_t*>(uintptr_t{0x1234});
const int32_t* const kSentinelSigned = reinterpret_cast<const int32_t*>(uintptr_t{0x5678});
const uint32_t* const kSentinelUnsigned = reinterpret_cast<const uint32_t*>(uintptr_t{0x9ABC});
constexpr uint32_t kSentinelSize = 0xFEEDu;

TEST(Identity, TextsAndTheirAddresses) {
    EXPECT_STREQ(XeloCompressor_GetGUID(), "4F1EA0CB-5A6A-43ED-9562-D6D873034577");
    EXPECT_EQ(std::strlen(XeloCompressor_GetGUID()), 36u);
    // This compares pointers, not text: repeated calls must hand back one and the same address.
    EXPECT_EQ(XeloCompressor_GetGUID(), XeloCompressor_GetGUID());
    EXPECT_STREQ(XeloCompressor_Description(), "DPCM/VLC based compressor");
}

TEST(NullHandle, EveryCallRefusesAndTouchesNothing) {
    int32_t sv[1] = {1};
    uint32_t uv[1] = {1};
    // The block is well formed, so the null handle is the one reason for the decompress calls
    // below to refuse.
    Bytes block = blockOf(0x0000BCA3, 1, encodePayload({1}));
    const uint8_t* data = kSentinelData;
    uint32_t size = kSentinelSize;
    const int32_t* sOut = kSentinelSigned;
    const uint32_t* uOut = kSentinelUnsigned;

    EXPECT_FALSE(XeloCompressor_CompressInt32(nullptr, sv, 1, &data, &size));
    EXPECT_FALSE(XeloCompressor_CompressUInt32(nullptr, uv, 1, &data, &size));
    EXPECT_FALSE(XeloCompressor_DecompressInt32(nullptr, block.data(), 15, &sOut, &size));
    EXPECT_FALSE(XeloCompressor_DecompressUInt32(nullptr, block.data(), 15, &uOut, &size));
    EXPECT_EQ(data, kSentinelData);
    EXPECT_EQ(size, kSentinelSize);
    EXPECT_EQ(sOut, kSentinelSigned);
    EXPECT_EQ(uOut, kSentinelUnsigned);
    EXPECT_STREQ(XeloCompressor_GetLastError(nullptr), "invalid compressor handle");
    // Nothing is asserted here; deleting a null handle just has to return.
    XeloCompressor_Delete(nullptr);
}

class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = XeloCompressor_Create();
        // A fatal failure in SetUp skips the test body, so the tests can use c_ unchecked.
        // TearDown still runs, and deleting null is allowed.
        ASSERT_NE(c_, nullptr);
    }
    void TearDown() override { XeloCompressor_Delete(c_); }
    std::string lastError() { return XeloCompressor_GetLastError(c_); }
    XeloCompressor* c_ = nullptr;
};

TEST_F(Instance, FreshInstanceReadsOk) { EXPECT_EQ(lastError(), "VLC compressor: OK"); }

TEST_F(Instance, NullCompressArgumentsAreInvalidInputAndLeaveTheCallerAlone) {
    int32_t sv[2] = {1, 2};
    uint32_t uv[2] = {1, 2};
    // Says which arguments are passed as null. The list tries each one alone and then the three
    // together, in both the signed and the unsigned form, which makes 4 * 2 = 8 passes.
    struct Case {
        bool nullValues, nullData, nullSize;
    };
    for (Case k : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true},
                   Case{true, true, true}}) {
        for (bool signedForm : {true, false}) {
            const uint8_t* data = kSentinelData;
            uint32_t size = kSentinelSize;
            const uint8_t** dataArg = k.nullData ? nullptr : &data;
            uint32_t* sizeArg = k.nullSize ? nullptr : &size;
            bool ok = signedForm ? XeloCompressor_CompressInt32(c_, k.nullValues ? nullptr : sv, 2,
                                                                dataArg, sizeArg)
                                 : XeloCompressor_CompressUInt32(c_, k.nullValues ? nullptr : uv, 2,
                                                                 dataArg, sizeArg);
            EXPECT_FALSE(ok);
            EXPECT_EQ(data, kSentinelData);
            EXPECT_EQ(size, kSentinelSize);
            EXPECT_EQ(lastError(), "VLC compressor: invalid input");

            const uint8_t* fine = nullptr;
            // A good call after a refusal must bring the text back to OK: the error belongs to the
            // latest compress and does not stick.
            ASSERT_TRUE(XeloCompressor_CompressInt32(c_, sv, 2, &fine, &size));
            EXPECT_EQ(lastError(), "VLC compressor: OK");
            // Ends the pass on a refusal, so the next pass starts with an instance that has
            // already failed.
            ASSERT_FALSE(XeloCompressor_CompressInt32(c_, nullptr, 2, &fine, &size));
        }
    }
}

TEST_F(Instance, DecompressCallsNeverChangeTheLastError) {
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    int32_t v[3] = {1, 2, 3};
    ASSERT_TRUE(XeloCompressor_CompressInt32(c_, v, 3, &data, &size));
    // The copy is needed because the compress calls below may reuse the instance's own block,
    // while these bytes are decoded several times.
    Bytes block(data, data + size);
    // Sets an error for the decompress calls to preserve. Since a refused call leaves size alone,
    // it still holds the length of the copied block.
    ASSERT_FALSE(XeloCompressor_CompressInt32(c_, v, 3, nullptr, &size));

    const int32_t* out = kSentinelSigned;
    uint32_t count = kSentinelSize;
    // A successful decompress must not clear the error that the compress left.
    EXPECT_TRUE(XeloCompressor_DecompressInt32(c_, block.data(), size, &out, &count));
    EXPECT_EQ(lastError(), "VLC compressor: invalid input");

    // Refused decompress calls leave the caller's variables alone as well.
    out = kSentinelSigned;
    count = kSentinelSize;
    EXPECT_FALSE(XeloCompressor_DecompressInt32(c_, nullptr, size, &out, &count));
    EXPECT_FALSE(XeloCompressor_DecompressInt32(c_, block.data(), size, nullptr, &count));
    EXPECT_FALSE(XeloCompressor_DecompressInt32(c_, block.data(), size, &out, nullptr));
    const uint32_t* uout = kSentinelUnsigned;
    EXPECT_FALSE(XeloCompressor_DecompressUInt32(c_, nullptr, size, &uout, &count));
    EXPECT_EQ(out, kSentinelSigned);
    EXPECT_EQ(uout, kSentinelUnsigned);
    EXPECT_EQ(count, kSentinelSize);
    EXPECT_EQ(lastError(), "VLC compressor: invalid input");

    // The same three values give a block of the same length, so size still fits the older copy
    // decoded next.
    ASSERT_TRUE(XeloCompressor_CompressInt32(c_, v, 3, &data, &size));
    EXPECT_TRUE(XeloCompressor_DecompressInt32(c_, block.data(), size, &out, &count));
    EXPECT_EQ(lastError(), "VLC compressor: OK");
}

TEST_F(Instance, ResultsAreExactlyZeroOrOne) {
    int32_t v[1] = {9};
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // Braced initialisers run left to right, so the success comes first and the refusal second.
    bool results[2] = {XeloCompressor_CompressInt32(c_, v, 1, &data, &size),
                       XeloCompressor_CompressInt32(c_, nullptr, 1, &data, &size)};
    uint8_t raw[2];
    // Copying the stored bytes shows what the library really returned; comparing the bools
    // themselves could hide a true held as some value other than 1.
    std::memcpy(raw, results, 2);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 0);
}

TEST_F(Instance, BlockAddressIsReusedAndStableUntilTheNextCompress) {
    std::vector<int32_t> big(20000);
    // Neighbours differ by 2654435761 modulo 2^32, which is -1640531535 as a signed step. An
    // escape takes 5 bytes, so the block is 8 + 20000 * 5 + 2 = 100010 bytes long.
    for (size_t i = 0; i < big.size(); ++i) big[i] = int32_t(i * 2654435761u);  // all escapes
    const uint8_t* first = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(XeloCompressor_CompressInt32(c_, big.data(), uint32_t(big.size()), &first, &size));

    // A smaller block lands at the same address, exact despite the earlier block's bytes there.
    int32_t small[1] = {5};
    const uint8_t* second = nullptr;
    ASSERT_TRUE(XeloCompressor_CompressInt32(c_, small, 1, &second, &size));
    // Address equality means that the large buffer was kept rather than replaced by one of a
    // smaller size.
    EXPECT_EQ(second, first);
    // The header is little-endian: A3 BC 00 00, then the count 1. The payload is a big-endian bit
    // stream: the escape byte 01, the value 00 00 00 05, and the terminator 00 01. Together they
    // make 8 + 5 + 2 = 15 bytes.
    Bytes expected = hexBytes("A3 BC 00 00 01 00 00 00 01 00 00 00 05 00 01");
    EXPECT_EQ(Bytes(second, second + size), expected);

    // Decompress calls leave the block alone.
    const int32_t* out = nullptr;
    uint32_t count = 0;
    // The input here is the instance's own block, so decoding must neither move nor overwrite it
    // while reading.
    ASSERT_TRUE(XeloCompressor_DecompressInt32(c_, second, size, &out, &count));
    const uint32_t* uout = nullptr;
    // The block was made by the signed call, yet the unsigned call accepts it too.
    ASSERT_TRUE(XeloCompressor_DecompressUInt32(c_, second, size, &uout, &count));
    EXPECT_EQ(Bytes(second, second + size), expected);
}

TEST_F(Instance, CompressLeavesDecodedValuesAlone) {
    int32_t v[4] = {10, 20, -30, 40};
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(XeloCompressor_CompressInt32(c_, v, 4, &data, &size));
    Bytes block(data, data + size);
    const int32_t* out = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(XeloCompressor_DecompressInt32(c_, block.data(), size, &out, &count));
    int32_t other[3] = {7, 8, 9};
    ASSERT_TRUE(XeloCompressor_CompressInt32(c_, other, 3, &data, &size));
    // The array is read through the old pointer after a second compress, so decoded values must
    // not share storage with the block. The other input differs in both values and count, which
    // would expose an overwrite.
    EXPECT_EQ(std::vector<int32_t>(out, out + count), std::vector<int32_t>(v, v + 4));
}

TEST_F(Instance, HeaderCountBeyondThePayloadIsFilledWithZeros) {
    // An 8-byte block that claims 3 values; then a longer claim after a longer decode, so the
    // zeros must replace what the earlier call left.
    Bytes empty3 = blockOf(0x0000BCA3, 3, {});
    const int32_t* out = nullptr;
    uint32_t count = kSentinelSize;
    ASSERT_TRUE(XeloCompressor_DecompressInt32(c_, empty3.data(), 8, &out, &count));
    // The count reports the values actually decoded, not the 3 that the header claims.
    EXPECT_EQ(count, 0u);
    // Reading three elements relies on the array being as long as the header's count, even though
    // the reported count is 0.
    EXPECT_EQ(std::vector<int32_t>(out, out + 3), std::vector<int32_t>(3, 0));

    Values ramp(500);
    // The ramp runs from 1000 to 1499 and holds no zero, so a leftover value cannot pass for fill.
    for (uint32_t i = 0; i < 500; ++i) ramp[i] = 1000 + i;
    Bytes full = blockOf(0x0000BCA3, 500, encodePayload(ramp));
    ASSERT_TRUE(
        XeloCompressor_DecompressInt32(c_, full.data(), uint32_t(full.size()), &out, &count));
    ASSERT_EQ(count, 500u);

    // The claim of 400 fits inside the 500 values just decoded. Elements 2 to 399 held 1002 to
    // 1399 and must now read as zero.
    Bytes partial = blockOf(0x0000BCA3, 400, encodePayload({1, 2}));
    ASSERT_TRUE(
        XeloCompressor_DecompressInt32(c_, partial.data(), uint32_t(partial.size()), &out, &count));
    EXPECT_EQ(count, 2u);
    std::vector<int32_t> expected(400, 0);
    expected[0] = 1;
    expected[1] = 2;
    EXPECT_EQ(std::vector<int32_t>(out, out + 400), expected);

    Bytes zeroCount = blockOf(0x0000BCA2, 0, {});
    const uint32_t* uout = nullptr;
    // A claim of zero values with no payload is still a valid block, not an error.
    ASSERT_TRUE(XeloCompressor_DecompressUInt32(c_, zeroCount.data(), 8, &uout, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(Instance, ZerosPastTheDecodedValuesStayZeroOnFreshStorage) {
    // Steps of 20 decode through the fast path up to the terminator (bytes after it keep the
    // path open); then a block that claims more than it holds must see zeros where the first
    // decode stopped, not whatever that decode left behind.
    Values steps(20);
    // The values run from 1000 to 1380, so anything left over from this decode would be nonzero.
    for (uint32_t i = 0; i < 20; ++i) steps[i] = 1000 + 20 * i;
    Bytes first = blockOf(0x0000BCA3, 20, encodePayload(steps));
    first.resize(first.size() + 16, 0);
    // Claiming 40 after a decode of 20 covers both regions: elements 1 to 19, which held 1020 to
    // 1380, and elements 20 to 39, beyond where the first decode stopped.
    Bytes claims = blockOf(0x0000BCA3, 40, encodePayload({7}));
    const int32_t* out = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(
        XeloCompressor_DecompressInt32(c_, first.data(), uint32_t(first.size()), &out, &count));
    ASSERT_EQ(count, 20u);
    ASSERT_TRUE(
        XeloCompressor_DecompressInt32(c_, claims.data(), uint32_t(claims.size()), &out, &count));
    ASSERT_EQ(count, 1u);
    std::vector<int32_t> expected(40, 0);
    expected[0] = 7;
    EXPECT_EQ(std::vector<int32_t>(out, out + 40), expected);
}

TEST(InstanceBuffers, EachDecompressEmptiesBothValueArrays) {
    // A decompress of either form leaves the other form's array empty, in both orders.
    Bytes block = blockOf(0x0000BCA3, 2, encodePayload({4, 5}));
    auto decodeSigned = [&](VlcCompressor& c) {
        const int32_t* s = nullptr;
        uint32_t count = 0;
        return c.decompressSigned(block.data(), uint32_t(block.size()), &s, &count);
    };
    auto decodeUnsigned = [&](VlcCompressor& c) {
        const uint32_t* u = nullptr;
        uint32_t count = 0;
        return c.decompressUnsigned(block.data(), uint32_t(block.size()), &u, &count);
    };
    for (bool signedFirst : {true, false}) {
        SCOPED_TRACE(signedFirst ? "signed, then unsigned" : "unsigned, then signed");
        // A new compressor for each order keeps the sizes free of what the other order left.
        VlcCompressor c;
        ASSERT_TRUE(signedFirst ? decodeSigned(c) : decodeUnsigned(c));
        // Shows that the first array really was filled; without this, finding it empty later would
        // prove nothing.
        EXPECT_EQ(signedFirst ? c.signedSize() : c.unsignedSize(), 2u);
        ASSERT_TRUE(signedFirst ? decodeUnsigned(c) : decodeSigned(c));
        EXPECT_EQ(c.signedSize(), signedFirst ? 0u : 2u);
        EXPECT_EQ(c.unsignedSize(), signedFirst ? 2u : 0u);
    }
}

}  // namespace
}  // namespace xelo::test

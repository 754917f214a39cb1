// The hosts' check that a block is whole: blocks from compress pass; cut, joined, padded past
// their word, dirtied after the end mark or miscounted ones are refused, each with its fault, and
// `complete` counts only the values whose bits are all inside a cut block.
#include "block_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_bytes.h"
#include "xelo_compressor.h"

namespace xelo::test {
namespace {

// Values whose elements all have one length, so that the values a cut keeps whole are known
// without the codec: an escape for the first, then one element of elementBits per value.
struct Shape {
    const char* name;
    uint32_t elementBits;
    uint32_t step;  // difference between neighbours
};
constexpr uint32_t kEscapeBits = 40;
constexpr uint32_t kTerminatorBits = 16;
const Shape kShapes[] = {
    {"class0", 6, 7},       // every difference a class 0 code
    {"escapes", 40, 5000},  // every difference past the last class
};

Values shapedValues(const Shape& shape, uint32_t count) {
    Values values;
    uint32_t v = 1000;
    for (uint32_t i = 0; i < count; ++i) {
        values.push_back(v);
        v = i % 2 == 0 ? v + shape.step : v - shape.step / 2;  // differences step and -step/2
    }
    return values;
}

class BlockCheck : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = XeloCompressor_Create();
        ASSERT_NE(c_, nullptr);
    }
    void TearDown() override { XeloCompressor_Delete(c_); }

    Bytes compress(const Values& values) {
        const uint8_t* block = nullptr;
        uint32_t size = 0;
        const uint32_t none = 0;  // compress takes no null values, even for a count of 0
        EXPECT_TRUE(XeloCompressor_CompressUInt32(c_, values.empty() ? &none : values.data(),
                                                  uint32_t(values.size()), &block, &size));
        return Bytes(block, block + size);
    }

    Values decompress(const Bytes& block) {
        const uint32_t* out = nullptr;
        uint32_t count = 0;
        EXPECT_TRUE(XeloCompressor_DecompressUInt32(c_, block.data(), uint32_t(block.size()), &out,
                                                    &count));
        return Values(out, out + count);
    }

    // The check a host makes after decoding (encode again, else walk) gives what the walk gave.
    void expectQuickAgrees(const Bytes& block, const XeloBlockCheck& walked) {
        Values values = decompress(block);
        XeloBlockCheck quick;
        xeloCheckDecodedBlock(block.data(), block.size(), values.data(), uint32_t(values.size()),
                              c_, XeloCompressor_CompressUInt32, &quick);
        EXPECT_EQ(quick.fault, walked.fault);
        EXPECT_EQ(quick.claimed, walked.claimed);
        EXPECT_EQ(quick.decoded, walked.decoded);
        EXPECT_EQ(quick.complete, walked.complete);
        EXPECT_EQ(quick.endByte, walked.endByte);
        EXPECT_EQ(quick.trailingBytes, walked.trailingBytes);
    }

    XeloCompressor* c_ = nullptr;
};

XeloBlockCheck check(const Bytes& block) {
    XeloBlockCheck c{};
    // An exact-size heap copy, so that the sanitizers see any read past the block.
    std::vector<uint8_t> exact(block);
    exact.shrink_to_fit();
    xeloCheckBlock(exact.data(), exact.size(), &c);
    return c;
}

std::string describe(const XeloBlockCheck& c) {
    char text[200];
    xeloDescribeBlockFault(&c, text, sizeof text);
    return text;
}

uint64_t payloadBits(const Shape& shape, uint32_t count) {
    return kEscapeBits + uint64_t{shape.elementBits} * (count - 1) + kTerminatorBits;
}

// One table for blocks with one fault (or none), each made from a compressed block of count
// values: its count set anew (when count is not kKeep), its last byte ORed with lastBits, and
// the bytes of append added.
constexpr int64_t kKeep = -1;

struct Case {
    const char* name;
    uint32_t count;
    int64_t setCount;
    uint8_t lastBits;
    std::vector<uint8_t> append;
    XeloBlockFault fault;
    uint32_t claimed, decoded;
    uint64_t trailingBytes;
};

void setCount(Bytes& block, uint32_t count) {
    for (int i = 0; i < 4; ++i) block[size_t(4 + i)] = uint8_t(count >> (8 * i));
}

Bytes made(const Case& k, Bytes block) {
    if (k.setCount != kKeep) setCount(block, uint32_t(k.setCount));
    if (!block.empty()) block.back() |= k.lastBits;
    block.insert(block.end(), k.append.begin(), k.append.end());
    return block;
}

// 4 values of class 0 after the escape: 40 + 3 * 6 + 16 = 74 bits, 10 payload bytes, so the
// end mark's byte has 6 fill bits and its 32-bit word 2 more bytes.
// 3 values: 68 bits, 9 bytes, 3 fill bytes to the word. 6 values: 86 bits, 11 bytes, 1 fill byte.
// 2 values: 40 + 6 + 16 = 62 bits, 8 bytes: the word is full, no fill byte allowed.
// 13 values: 40 + 72 + 16 = 128 bits: the end mark ends its word exactly, no fill byte allowed.
const Case kCases[] = {
    {"sound", 4, kKeep, 0, {}, kXeloBlockSound, 4, 4, 0},
    {"fill to the word, 2 bytes", 4, kKeep, 0, {0, 0}, kXeloBlockSound, 4, 4, 2},
    {"fill to the word, 3 bytes", 3, kKeep, 0, {0, 0, 0}, kXeloBlockSound, 3, 3, 3},
    {"fill to the word, 1 byte", 6, kKeep, 0, {0}, kXeloBlockSound, 6, 6, 1},
    {"zero byte past the word", 4, kKeep, 0, {0, 0, 0}, kXeloBlockTrailingBytes, 4, 4, 3},
    {"zero byte past a full word", 2, kKeep, 0, {0}, kXeloBlockTrailingBytes, 2, 2, 1},
    {"zero byte past a word the end mark fills",
     13,
     kKeep,
     0,
     {0},
     kXeloBlockTrailingBytes,
     13,
     13,
     1},
    {"zero bytes past the word, a word more",
     3,
     kKeep,
     0,
     {0, 0, 0, 0, 0, 0, 0},
     kXeloBlockTrailingBytes,
     3,
     3,
     7},
    {"nonzero fill bit in the end mark's byte", 4, kKeep, 1, {}, kXeloBlockTrailingBytes, 4, 4, 0},
    {"nonzero fill byte within the word", 4, kKeep, 0, {0, 0x80}, kXeloBlockTrailingBytes, 4, 4, 2},
    {"header claims one more", 4, 5, 0, {}, kXeloBlockCountMismatch, 5, 4, 0},
    {"header claims one fewer", 4, 3, 0, {}, kXeloBlockCountMismatch, 3, 4, 0},
    {"header claims none", 4, 0, 0, {}, kXeloBlockCountMismatch, 0, 4, 0},
    {"empty block", 0, kKeep, 0, {}, kXeloBlockSound, 0, 0, 0},
    {"empty block with a claimed count", 0, 2, 0, {}, kXeloBlockNoEndMark, 2, 0, 0},
};

TEST_F(BlockCheck, EachFaultIsNamed) {
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        Bytes block = made(k, compress(shapedValues(kShapes[0], k.count)));
        XeloBlockCheck c = check(block);
        expectQuickAgrees(block, c);
        EXPECT_EQ(c.fault, k.fault);
        EXPECT_EQ(c.claimed, k.claimed);
        EXPECT_EQ(c.decoded, k.decoded);
        EXPECT_EQ(c.trailingBytes, k.trailingBytes);
        if (k.fault != kXeloBlockNoEndMark && k.count > 0) {
            uint64_t endBit = payloadBits(kShapes[0], k.count);
            EXPECT_EQ(c.endByte, 8 + (endBit + 7) / 8);
            EXPECT_EQ(c.complete, k.decoded);
        }
        EXPECT_EQ(describe(c).empty(), k.fault == kXeloBlockSound) << describe(c);
    }
}

TEST_F(BlockCheck, CompressedBlocksAreSound) {
    for (const Shape& shape : kShapes) {
        for (uint32_t count : {1u, 2u, 5u, 100u, 4097u}) {
            SCOPED_TRACE(std::string(shape.name) + " x" + std::to_string(count));
            Bytes block = compress(shapedValues(shape, count));
            ASSERT_EQ(block.size(), 8 + (payloadBits(shape, count) + 7) / 8)
                << "the values do not have the shape the cuts below rely on";
            XeloBlockCheck c = check(block);
            expectQuickAgrees(block, c);
            EXPECT_EQ(c.fault, kXeloBlockSound) << describe(c);
            EXPECT_EQ(c.claimed, count);
            EXPECT_EQ(c.decoded, count);
            EXPECT_EQ(c.complete, count);
            EXPECT_EQ(c.endByte, block.size());
            EXPECT_EQ(c.trailingBytes, 0u);
        }
    }
}

// Every cut of a block loses its end mark, and keeps whole exactly the values whose elements
// end inside it; those decode to the values compressed.
TEST_F(BlockCheck, EveryCutIsRefusedAndCountsOnlyWholeValues) {
    for (const Shape& shape : kShapes) {
        const uint32_t count = 37;
        Values values = shapedValues(shape, count);
        Bytes block = compress(values);
        for (size_t size = 8; size < block.size(); ++size) {
            SCOPED_TRACE(std::string(shape.name) + " cut to " + std::to_string(size));
            Bytes cut(block.begin(), block.begin() + long(size));
            XeloBlockCheck c = check(cut);
            expectQuickAgrees(cut, c);
            EXPECT_EQ(c.fault, kXeloBlockNoEndMark);
            EXPECT_EQ(c.claimed, count);
            EXPECT_EQ(c.endByte, 0u);
            uint64_t bits = (size - 8) * 8;
            uint32_t whole = bits < kEscapeBits
                                 ? 0
                                 : uint32_t(std::min<uint64_t>(
                                       count, 1 + (bits - kEscapeBits) / shape.elementBits));
            EXPECT_EQ(c.complete, whole);
            Values decoded = decompress(cut);
            ASSERT_GE(decoded.size(), c.complete);
            EXPECT_TRUE(std::equal(values.begin(), values.begin() + c.complete, decoded.begin()));
            std::string text = describe(c);
            // A cut inside the end mark alone leaves every value whole, and says so.
            std::string counted = whole == count ? "after the 37 values its header claims, which "
                                                   "are all there"
                                                 : std::to_string(whole) + " of the 37";
            EXPECT_NE(text.find(counted), std::string::npos) << text;
        }
    }
}

TEST_F(BlockCheck, JoinedBlocksAreRefusedAsTrailingBytes) {
    for (uint32_t first : {1u, 2u, 4u, 9u}) {
        SCOPED_TRACE(first);
        Bytes a = compress(shapedValues(kShapes[0], first));
        Bytes b = compress(shapedValues(kShapes[1], 3));
        Bytes joined = a;
        joined.insert(joined.end(), b.begin(), b.end());
        XeloBlockCheck c = check(joined);
        expectQuickAgrees(joined, c);
        EXPECT_EQ(c.fault, kXeloBlockTrailingBytes);
        EXPECT_EQ(c.decoded, first);
        EXPECT_EQ(c.endByte, a.size());
        EXPECT_EQ(c.trailingBytes, b.size());
        EXPECT_NE(describe(c).find(std::to_string(b.size()) + " bytes follow"), std::string::npos)
            << describe(c);
    }
}

TEST(BlockCheckShort, UnderEightBytesIsShorterThanHeader) {
    const Bytes header = {0xA2, 0xBC, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    for (size_t size = 0; size < 8; ++size) {
        SCOPED_TRACE(size);
        XeloBlockCheck c{};
        c.claimed = 99;
        xeloCheckBlock(header.data(), size, &c);
        EXPECT_EQ(c.fault, kXeloBlockShorterThanHeader);
        EXPECT_EQ(c.claimed, 0u);
        EXPECT_EQ(c.decoded, 0u);
        EXPECT_NE(describe(c), "");
    }
}

TEST(BlockCheckShort, DescriptionIsCutToItsRoomAndTerminated) {
    XeloBlockCheck c{};
    xeloCheckBlock(nullptr, 0, &c);
    char text[8];
    std::memset(text, 'x', sizeof text);
    xeloDescribeBlockFault(&c, text, sizeof text);
    EXPECT_EQ(std::string(text), "shorter");
}

}  // namespace
}  // namespace xelo::test

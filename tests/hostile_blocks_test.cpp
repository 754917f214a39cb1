// Damaged, cut and forged blocks: every call stays inside the caller's bytes and its own
// storage, and costs what the block holds rather than what its header claims.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "test_support.h"
#include "xelo_compressor.h"

namespace xelo::test {
namespace {

uint32_t headerCount(const uint8_t* block) {
    return uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
           uint32_t(block[7]) << 24;
}

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = XeloCompressor_Create();
        ASSERT_NE(c_, nullptr);
    }
    void TearDown() override { XeloCompressor_Delete(c_); }

    // Decodes with both forms; checks the count stays within the room and that every value the
    // call promises is readable. Returns the count.
    uint32_t decodeBoth(const uint8_t* block, uint32_t size) {
        const int32_t* s = nullptr;
        const uint32_t* u = nullptr;
        uint32_t sCount = 0, uCount = 0;
        EXPECT_TRUE(XeloCompressor_DecompressInt32(c_, block, size, &s, &sCount));
        uint64_t readable = std::max<uint64_t>(sCount, headerCount(block));
        uint64_t sum = 0;
        for (uint64_t i = 0; i < readable; ++i) sum += uint32_t(s[i]);
        EXPECT_TRUE(XeloCompressor_DecompressUInt32(c_, block, size, &u, &uCount));
        EXPECT_EQ(uCount, sCount);
        for (uint64_t i = 0; i < readable; ++i) sum -= u[i];
        EXPECT_EQ(sum, 0u) << "both forms decode the same patterns";
        EXPECT_LE(uint64_t{sCount}, uint64_t{headerCount(block)} + 1024);
        return sCount;
    }

    XeloCompressor* c_ = nullptr;
};

Bytes sampleBlock() {
    Values v;
    std::mt19937 engine(99);
    auto rng = [&] { return uint32_t(engine()); };
    uint32_t x = 0;
    for (int i = 0; i < 300; ++i) {
        uint32_t step = i % 50 == 0 ? rng() : rng() % (i % 7 == 0 ? 4000 : 60);
        x += step;
        v.push_back(x);
    }
    return blockOf(0x0000BCA3, uint32_t(v.size()), encodePayload(v));
}

TEST_F(Hostile, BlockShorterThanItsHeaderFailsWithoutReadingPastIt) {
    GuardedRegion region(64);
    Bytes header = hexBytes("A3 BC 00 00 05 00 00 00");
    for (uint32_t size = 0; size < 8; ++size) {
        const uint8_t* at = region.place(header.data(), size);
        const int32_t* s = reinterpret_cast<const int32_t*>(uintptr_t{8});
        const uint32_t* u = reinterpret_cast<const uint32_t*>(uintptr_t{8});
        uint32_t count = 77;
        EXPECT_FALSE(XeloCompressor_DecompressInt32(c_, at, size, &s, &count)) << size;
        EXPECT_FALSE(XeloCompressor_DecompressUInt32(c_, at, size, &u, &count)) << size;
        EXPECT_EQ(count, 77u);
        EXPECT_EQ(s, reinterpret_cast<const int32_t*>(uintptr_t{8}));
        EXPECT_EQ(u, reinterpret_cast<const uint32_t*>(uintptr_t{8}));
    }
    EXPECT_STREQ(XeloCompressor_GetLastError(c_), "VLC compressor: OK");
}

TEST_F(Hostile, BlocksCutAtEveryLengthAgainstAGuardPage) {
    std::vector<Bytes> blocks = {sampleBlock(),
                                 blockOf(0x0000BCA2, 1, hexBytes("01 00 00 00 05 00 01")),
                                 blockOf(0x0000BCA2, 40, Bytes(96, 0)),     // no terminator
                                 blockOf(0x0000BCA2, 9, Bytes(96, 0xFF))};  // all escapes
    GuardedRegion region(4096);
    for (const Bytes& full : blocks) {
        for (uint32_t size = 8; size <= full.size(); ++size) {
            uint32_t count = decodeBoth(region.place(full.data(), size), size);
            if (size == full.size() && &full == &blocks[0]) {
                EXPECT_EQ(count, 300u);
            }
        }
    }
}

TEST_F(Hostile, EveryByteAndBitFlipped) {
    Bytes good = sampleBlock();
    GuardedRegion region(good.size());
    for (size_t i = 8; i < good.size(); ++i) {
        for (uint8_t mask : {uint8_t{0xFF}, uint8_t(1u << (i % 8))}) {
            Bytes bad = good;
            bad[i] ^= mask;
            decodeBoth(region.place(bad), uint32_t(bad.size()));
        }
    }
    // Damaged counts: zero, a little off, far off.
    for (uint32_t claim : {0u, 1u, 299u, 301u, 70000u}) {
        Bytes bad = good;
        for (int b = 0; b < 4; ++b) bad[size_t(4 + b)] = uint8_t(claim >> (8 * b));
        uint32_t count = decodeBoth(region.place(bad), uint32_t(bad.size()));
        EXPECT_EQ(count, std::min(300u, claim + 1024));
    }
}

TEST_F(Hostile, MoreElementsThanTheRoomStopAtTheRoom) {
    // Header says 0 values; the payload holds thousands of class 0 codes and no terminator.
    Bytes block = blockOf(0x0000BCA3, 0, Bytes(3000, 0x80));
    EXPECT_EQ(decodeBoth(block.data(), uint32_t(block.size())), 1024u);
}

TEST_F(Hostile, ForgedHugeCountCostsWhatIsDecodedNotWhatIsClaimed) {
    Bytes forged = blockOf(0x0000BCA3, 0xFFFFFFFFu, hexBytes("01 00 00 00 05 80 00 04"));
    Bytes normal = blockOf(0x0000BCA3, 2, hexBytes("01 00 00 00 05 80 00 04"));
    size_t before = residentBytes();
    for (int round = 0; round < 3; ++round) {
        const int32_t* s = nullptr;
        uint32_t count = 0;
        // Storage that cannot be had is a clean failure; when it can, only what is written
        // costs memory, and the claimed values read zero.
        if (XeloCompressor_DecompressInt32(c_, forged.data(), 16, &s, &count)) {
            EXPECT_EQ(count, 2u);
            EXPECT_EQ(s[0], 5);
            EXPECT_EQ(s[1], 5);
            EXPECT_EQ(s[2], 0);
            EXPECT_EQ(s[0xFFFFFFFEu], 0);
        }
        ASSERT_TRUE(XeloCompressor_DecompressInt32(c_, normal.data(), 16, &s, &count));
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(s[1], 5);
    }
    EXPECT_LT(residentBytes(), before + (256u << 20)) << "the claim was paid for in memory";
}

TEST_F(Hostile, ForgedCountNearTheLimitGivesBackTheRealValues) {
    // A real payload of a few thousand values under a claim within 1024 of 2^32: the room is
    // capped at 2^32 - 1 values rather than wrapping, and exactly the values come back.
    std::vector<int32_t> v(3000);
    int32_t x = 0;
    for (size_t i = 0; i < v.size(); ++i) v[i] = x += int32_t(i % 41) - 20;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(XeloCompressor_CompressInt32(c_, v.data(), uint32_t(v.size()), &data, &size));
    Bytes block(data, data + size);
    for (uint32_t claim : {0xFFFFFFFFu - 1023u, 0xFFFFFFFFu - 1000u, 0xFFFFFFFFu}) {
        block[4] = uint8_t(claim), block[5] = uint8_t(claim >> 8);
        block[6] = uint8_t(claim >> 16), block[7] = uint8_t(claim >> 24);
        const int32_t* s = nullptr;
        uint32_t count = 0;
        // A 64-bit address space holds the claim (its pages are never touched).
        ASSERT_TRUE(
            XeloCompressor_DecompressInt32(c_, block.data(), uint32_t(block.size()), &s, &count));
        ASSERT_EQ(count, v.size()) << "claim " << claim;
        EXPECT_TRUE(std::equal(v.begin(), v.end(), s)) << "claim " << claim;
        EXPECT_EQ(s[v.size()], 0);
        EXPECT_EQ(s[claim - 1], 0);
    }
}

TEST_F(Hostile, LargestSizeDoesNotWrapTheBitLength) {
    // A block of 4 GiB - 1 bytes, nearly all of it zero pages that are never touched: its bit
    // length needs more than 32 bits, and its zeros decode until the room is full.
    const size_t size = 0xFFFFFFFFu;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto* block = static_cast<uint8_t*>(p);
    block[4] = 0x88;  // count 5000
    block[5] = 0x13;
    EXPECT_EQ(decodeBoth(block, uint32_t(size)), 5000u + 1024u);
    munmap(p, size);
}

}  // namespace
}  // namespace xelo::test

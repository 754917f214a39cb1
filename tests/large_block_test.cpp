// Blocks at and past the sizes a 32-bit size can report, and payloads whose bit counts need more
// than 31 bits. Heavy: these need gigabytes, and skip with a message where the machine has not
// that much available (CTest label "heavy").
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "xelo_compressor.h"

#if defined(__SANITIZE_ADDRESS__)
#define XELO_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XELO_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// MemAvailable from /proc/meminfo, in GiB; 0 where it cannot be read.
double availableGiB() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    double kib = 0;
    while (in >> key >> kib) {
        if (key == "MemAvailable:") return kib / (1024.0 * 1024.0);
        in.ignore(256, '\n');
    }
    return 0;
}

// Left out where memory is short, unless every test must run (XELO_REQUIRE_ALL_TESTS).
#define XELO_NEED_GIB(n)                                                                  \
    do {                                                                                  \
        double have = availableGiB();                                                     \
        if (have < (n)) {                                                                 \
            if (XELO_TEST_REQUIRE_ALL) FAIL() << "needs " << (n) << " GiB, has " << have; \
            GTEST_SKIP() << "needs " << (n) << " GiB available, has " << have;            \
        }                                                                                 \
    } while (0)

TEST(LargeBlock, PayloadPast2To28BytesRoundTrips) {
    XELO_NEED_GIB(2);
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

namespace {

// 64 MiB of alternating 0 and 2^31, mapped again and again into one long read-only array, so a
// multi-gigabyte input costs one piece of memory.
class RepeatedInput {
public:
    // Pieces are mapped privately, so that a test may change a page of the pattern for itself.
    RepeatedInput(size_t pieces) : bytes_(pieces * kPieceBytes) {
        int fd = memfd_create("pattern", 0);
        if (fd < 0 || ftruncate(fd, kPieceBytes) != 0) return;
        void* piece = mmap(nullptr, kPieceBytes, PROT_WRITE, MAP_SHARED, fd, 0);
        auto* v = static_cast<uint32_t*>(piece);
        for (size_t i = 0; i < kPieceBytes / 4; ++i) v[i] = uint32_t(i & 1) << 31;
        munmap(piece, kPieceBytes);
        void* all =
            mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (all != MAP_FAILED) {
            base_ = static_cast<uint8_t*>(all);
            for (size_t p = 0; p < pieces; ++p) {
                mmap(base_ + p * kPieceBytes, kPieceBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_FIXED, fd, 0);
            }
        }
        close(fd);
    }
    ~RepeatedInput() {
        if (base_ != nullptr) munmap(base_, bytes_);
    }
    uint32_t* values() const { return reinterpret_cast<uint32_t*>(base_); }
    uint32_t count() const { return uint32_t(bytes_ / 4); }

private:
    static constexpr size_t kPieceBytes = size_t{64} << 20;
    size_t bytes_;
    uint8_t* base_ = nullptr;
};

TEST(LargeBlock, BlockPastA32BitSizeIsRefusedAndTheInstanceGoesOn) {
#ifdef XELO_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "writes 4 GiB; too heavy under the address sanitizer";
#endif
    XELO_NEED_GIB(6);
    // 872 million escapes of 40 bits: a block of about 4.36 GB.
    RepeatedInput input(52);
    ASSERT_NE(input.values(), nullptr);
    XeloCompressor* c = XeloCompressor_Create();
    const uint8_t* data = reinterpret_cast<const uint8_t*>(uintptr_t{16});
    uint32_t size = 77;
    EXPECT_FALSE(XeloCompressor_CompressUInt32(c, input.values(), input.count(), &data, &size));
    EXPECT_EQ(data, reinterpret_cast<const uint8_t*>(uintptr_t{16}));
    EXPECT_EQ(size, 77u);
    EXPECT_STREQ(XeloCompressor_GetLastError(c), "VLC compressor: OK");

    uint32_t small[2] = {5, 5};
    ASSERT_TRUE(XeloCompressor_CompressUInt32(c, small, 2, &data, &size));
    EXPECT_EQ(size, 16u);
    XeloCompressor_Delete(c);
}

TEST(LargeBlock, TheLargestBlockA32BitSizeReportsRoundTrips) {
#ifdef XELO_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "writes 4 GiB; too heavy under the address sanitizer";
#endif
    XELO_NEED_GIB(10);
    // n escapes make a block of 8 + 5n + 2 bytes: 858,993,457 of them make 4,294,967,295.
    const uint32_t n = 858993457;
    RepeatedInput input(52);
    ASSERT_NE(input.values(), nullptr);
    XeloCompressor* c = XeloCompressor_Create();
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(XeloCompressor_CompressUInt32(c, input.values(), n, &data, &size));
    EXPECT_EQ(size, 0xFFFFFFFFu);
    const uint32_t* back = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(XeloCompressor_DecompressUInt32(c, data, size, &back, &count));
    ASSERT_EQ(count, n);
    bool same = true;
    for (uint32_t i = 0; i < n && same; ++i) same = back[i] == (i & 1) << 31;
    EXPECT_TRUE(same);

    // One byte more: one escape fewer and eight class 0 codes (48 bits) after the run.
    uint32_t* v = input.values();
    for (uint32_t i = n - 1; i < n + 7; ++i) v[i] = v[n - 2];
    data = nullptr;
    size = 77;
    EXPECT_FALSE(XeloCompressor_CompressUInt32(c, v, n + 7, &data, &size));
    EXPECT_EQ(size, 77u);
    XeloCompressor_Delete(c);
}

}  // namespace

// A payload of 2^28 bytes and more needs bit counts beyond 31 bits; it must still come back.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "xelo_compressor.h"

#if defined(__SANITIZE_ADDRESS__)
#define XELO_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XELO_TEST_ADDRESS_SANITIZER 1
#endif
#endif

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

namespace {

// 64 MiB of alternating 0 and 2^31, mapped again and again into one long read-only array, so a
// multi-gigabyte input costs one piece of memory.
class RepeatedInput {
public:
    RepeatedInput(size_t pieces) : bytes_(pieces * kPieceBytes) {
        int fd = memfd_create("pattern", 0);
        if (fd < 0 || ftruncate(fd, kPieceBytes) != 0) return;
        void* piece = mmap(nullptr, kPieceBytes, PROT_WRITE, MAP_SHARED, fd, 0);
        auto* v = static_cast<uint32_t*>(piece);
        for (size_t i = 0; i < kPieceBytes / 4; ++i) v[i] = uint32_t(i & 1) << 31;
        munmap(piece, kPieceBytes);
        void* all = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (all != MAP_FAILED) {
            base_ = static_cast<uint8_t*>(all);
            for (size_t p = 0; p < pieces; ++p) {
                mmap(base_ + p * kPieceBytes, kPieceBytes, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
            }
        }
        close(fd);
    }
    ~RepeatedInput() {
        if (base_ != nullptr) munmap(base_, bytes_);
    }
    const uint32_t* values() const { return reinterpret_cast<const uint32_t*>(base_); }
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

}  // namespace

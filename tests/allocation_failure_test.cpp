// Allocation failure inside every call that allocates: the call returns false (create: null),
// leaves the caller's variables and the last-error text as they were, leaks nothing, and the very
// same instance works afterwards. This program replaces malloc and its kin, forwarding to the C
// library's own entry points, so that it can refuse allocations on demand; the module's calls
// resolve to these.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "xelo_compressor.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<size_t> refuseFrom{SIZE_MAX};  // allocations of this many bytes or more fail
std::atomic<long> live{0};                 // blocks held

bool refuse(size_t n) { return n >= refuseFrom.load(std::memory_order_relaxed); }
void* counted(void* p) {
    if (p != nullptr) ++live;
    return p;
}

}  // namespace

extern "C" {
void* malloc(size_t n) { return refuse(n) ? nullptr : counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) {
    return n != 0 && refuse(n * size) ? nullptr : counted(__libc_calloc(n, size));
}
void* realloc(void* p, size_t n) {
    if (refuse(n)) return nullptr;
    if (p == nullptr) return counted(__libc_realloc(p, n));
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (p != nullptr) --live;
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
    return refuse(n) ? nullptr : counted(__libc_memalign(alignment, n));
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = memalign(alignment, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

namespace {

const uint8_t* const kData = reinterpret_cast<const uint8_t*>(uintptr_t{0x40});
const int32_t* const kValues = reinterpret_cast<const int32_t*>(uintptr_t{0x80});

class AllocationFailure : public ::testing::Test {
protected:
    void TearDown() override { refuseFrom = SIZE_MAX; }
    static void refuseAll() { refuseFrom = 0; }
    static void refuseFromBytes(size_t n) { refuseFrom = n; }
    static void allowAll() { refuseFrom = SIZE_MAX; }
};

TEST_F(AllocationFailure, CreateGivesNull) {
    refuseAll();
    XeloCompressor* c = XeloCompressor_Create();
    allowAll();
    EXPECT_EQ(c, nullptr);
}

TEST_F(AllocationFailure, CompressAndDecompressFailCleanlyAndTheInstanceGoesOn) {
    long before = live.load();
    {
        std::vector<int32_t> v(5000);
        for (size_t i = 0; i < v.size(); ++i) v[i] = int32_t(i * i % 977);
        XeloCompressor* c = XeloCompressor_Create();
        ASSERT_NE(c, nullptr);

        // A fresh instance has no storage: both calls must allocate, and cannot.
        const uint8_t* data = kData;
        uint32_t size = 77;
        refuseAll();
        bool compressed =
            XeloCompressor_CompressInt32(c, v.data(), uint32_t(v.size()), &data, &size);
        allowAll();
        EXPECT_FALSE(compressed);
        EXPECT_EQ(data, kData);
        EXPECT_EQ(size, 77u);
        EXPECT_STREQ(XeloCompressor_GetLastError(c), "VLC compressor: OK");

        ASSERT_TRUE(XeloCompressor_CompressInt32(c, v.data(), uint32_t(v.size()), &data, &size));
        std::vector<uint8_t> block(data, data + size);

        const int32_t* values = kValues;
        uint32_t count = 77;
        ASSERT_FALSE(XeloCompressor_CompressInt32(c, nullptr, 1, &data, &size));  // invalid input
        refuseAll();
        bool decompressed = XeloCompressor_DecompressInt32(c, block.data(), size, &values, &count);
        allowAll();
        EXPECT_FALSE(decompressed);
        EXPECT_EQ(values, kValues);
        EXPECT_EQ(count, 77u);
        EXPECT_STREQ(XeloCompressor_GetLastError(c), "VLC compressor: invalid input");

        ASSERT_TRUE(XeloCompressor_DecompressInt32(c, block.data(), size, &values, &count));
        EXPECT_EQ(count, v.size());
        EXPECT_EQ(std::memcmp(values, v.data(), v.size() * 4), 0);

        // Growth that cannot be had keeps the storage there is: a larger array fails, a smaller one
        // still lands at the same address.
        const uint8_t* first = nullptr;
        ASSERT_TRUE(XeloCompressor_CompressInt32(c, v.data(), 100, &first, &size));
        std::vector<int32_t> big(200000, 5);
        refuseFromBytes(1 << 20);
        data = kData;
        EXPECT_FALSE(
            XeloCompressor_CompressInt32(c, big.data(), uint32_t(big.size()), &data, &size));
        EXPECT_EQ(data, kData);
        std::vector<uint8_t> bigBlock = {0xA3, 0xBC, 0, 0, 0x80, 0x1A, 0x06, 0};  // claims 400000
        EXPECT_FALSE(XeloCompressor_DecompressInt32(c, bigBlock.data(), 8, &values, &count));
        EXPECT_TRUE(XeloCompressor_CompressInt32(c, v.data(), 100, &data, &size));
        EXPECT_EQ(data, first);
        EXPECT_TRUE(XeloCompressor_DecompressInt32(c, block.data(), uint32_t(block.size()), &values,
                                                   &count));
        EXPECT_EQ(count, v.size());
        allowAll();

        XeloCompressor_Delete(c);
    }
    EXPECT_EQ(live.load(), before) << "blocks leaked";
}

TEST_F(AllocationFailure, GrowthFallsBackToTheExactSizeWhenHalfAgainCannotBeHad) {
    std::vector<int32_t> v(11000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int32_t(i * 7919 % 100003);
    XeloCompressor* c = XeloCompressor_Create();
    ASSERT_NE(c, nullptr);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(XeloCompressor_CompressInt32(c, v.data(), 10000, &data, &size));
    // 11000 values need 88008 bytes of work storage; half again of the 80008 there is would be
    // 120012. Refuse that, allow the exact size.
    refuseFromBytes(88009);
    bool grown = XeloCompressor_CompressInt32(c, v.data(), uint32_t(v.size()), &data, &size);
    allowAll();
    ASSERT_TRUE(grown);
    const int32_t* values = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(XeloCompressor_DecompressInt32(c, data, size, &values, &count));
    ASSERT_EQ(count, v.size());
    EXPECT_EQ(std::memcmp(values, v.data(), v.size() * 4), 0);
    XeloCompressor_Delete(c);
}

TEST_F(AllocationFailure, ASecondCompressOfTheSameSizeReusesItsStorage) {
    std::vector<int32_t> first(30000, 3), second(30000);
    for (size_t i = 0; i < second.size(); ++i) second[i] = int32_t(i % 5000) * 1000;
    XeloCompressor* c = XeloCompressor_Create();
    ASSERT_NE(c, nullptr);
    const uint8_t* at = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(XeloCompressor_CompressInt32(c, first.data(), uint32_t(first.size()), &at, &size));
    const uint8_t* data = nullptr;
    refuseAll();
    bool again =
        XeloCompressor_CompressInt32(c, second.data(), uint32_t(second.size()), &data, &size);
    allowAll();
    ASSERT_TRUE(again) << "a same-size compress must need no allocation";
    EXPECT_EQ(data, at);
    const int32_t* values = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(XeloCompressor_DecompressInt32(c, data, size, &values, &count));
    ASSERT_EQ(count, second.size());
    EXPECT_EQ(std::memcmp(values, second.data(), second.size() * 4), 0);
    XeloCompressor_Delete(c);
}

}  // namespace

// The value storage must read zero wherever no decode wrote, however earlier calls left it.
#include "compressor/growable_array.h"

#include <gtest/gtest.h>

#include <string>

namespace xelo {
namespace {

void scribble(GrowableArray<uint32_t>& a, size_t n) {
    for (size_t i = 0; i < n; ++i) a.data()[i] = uint32_t(0xA5A50000u + i);
}

bool zeroBetween(GrowableArray<uint32_t>& a, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (a.data()[i] != 0) return false;
    }
    return true;
}

TEST(GrowableArray, FreshZeroedStorageReadsZero) {
    GrowableArray<uint32_t> a;
    ASSERT_TRUE(a.reserveZeroed(5000));
    a.settleZeroTail(0, 5000);
    EXPECT_TRUE(zeroBetween(a, 0, 5000));
}

TEST(GrowableArray, OnlyWhatEarlierCallsWroteIsClearedAgain) {
    GrowableArray<uint32_t> a;
    ASSERT_TRUE(a.reserveZeroed(4000));
    uint32_t* storage = a.data();

    scribble(a, 3000);  // a long decode
    a.settleZeroTail(3000, 3000);

    scribble(a, 5);  // a short one whose header claims more
    a.settleZeroTail(5, 800);
    EXPECT_EQ(a.size(), 800u);
    EXPECT_TRUE(zeroBetween(a, 5, 800));

    scribble(a, 2);  // a claim smaller than what is still dirty past it
    a.settleZeroTail(2, 10);
    EXPECT_TRUE(zeroBetween(a, 2, 10));

    a.settleZeroTail(0, 4000);  // the values past 10 that the last call left must go too
    EXPECT_TRUE(zeroBetween(a, 0, 4000));

    ASSERT_TRUE(a.reserveZeroed(4000));
    EXPECT_EQ(a.data(), storage) << "storage is kept while it fits";
}

TEST(GrowableArray, UninitializedStorageIsClearedBeforeUseAsValues) {
    GrowableArray<uint32_t> a;
    ASSERT_TRUE(a.reserve(100));
    scribble(a, 100);
    ASSERT_TRUE(a.reserveZeroed(100));
    a.settleZeroTail(0, 100);
    EXPECT_TRUE(zeroBetween(a, 0, 100));
}

TEST(GrowableArray, FailedGrowthLeavesTheArrayAsItWas) {
    GrowableArray<uint32_t> a;
    ASSERT_TRUE(a.reserveZeroed(64));
    scribble(a, 64);
    a.setWritten(64);
    uint32_t* storage = a.data();
    EXPECT_FALSE(a.reserveZeroed(UINT64_MAX / 2));
    EXPECT_FALSE(a.reserve(UINT64_MAX / 2));
    EXPECT_EQ(a.data(), storage);
    EXPECT_EQ(a.capacity(), 64u);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.data()[63], 0xA5A50000u + 63);
}

TEST(GrowableArray, GrowsByHalfAgainOrToTheRequestIfLarger) {
    // Slowly growing calls reallocate now and then, not on every call.
    struct Step {
        uint64_t request;
        size_t capacity;
    };
    const Step steps[] = {{1000, 1000}, {1001, 1500}, {1500, 1500}, {1501, 2250}, {9000, 9000}};
    for (bool zeroed : {false, true}) {
        GrowableArray<uint32_t> a;
        for (const Step& s : steps) {
            SCOPED_TRACE(std::to_string(s.request) + (zeroed ? " zeroed" : ""));
            ASSERT_TRUE(zeroed ? a.reserveZeroed(s.request) : a.reserve(s.request));
            EXPECT_EQ(a.capacity(), s.capacity);
        }
    }
}

TEST(GrowableArray, SetWrittenNeverLowersTheDirtyMark) {
    // A short write after a long one: the long one's elements past it must still be cleared
    // when the array is next used for values.
    GrowableArray<uint32_t> a;
    ASSERT_TRUE(a.reserveZeroed(100));
    scribble(a, 100);
    a.setWritten(100);
    scribble(a, 10);
    a.setWritten(10);
    EXPECT_EQ(a.size(), 10u);
    a.settleZeroTail(0, 100);
    EXPECT_TRUE(zeroBetween(a, 0, 100));
}

}  // namespace
}  // namespace xelo

// What every form of the encoder computes per value: its difference from the one before, the
// class code that holds it, and that code's length. A class code of magnitude m is
// 2 * (m + 16) + sign in 2 * floor(log2(m + 16)) - 2 bits, so no class search is needed.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "codec/bit_writer.h"
#include "codec/block_format.h"

namespace xelo::codec::encoding {

constexpr uint64_t kEscape = uint64_t{kEscapePrefix} << 32;

// Code lengths by magnitude from a 2 KiB table: a count of leading zeros is slow on some
// baseline x86-64 parts.
constexpr auto kCodeBits = [] {
    std::array<uint8_t, kEscapeLimit> bits{};
    for (uint32_t m = 0; m < kEscapeLimit; ++m) {
        bits[m] = uint8_t(2 * (std::bit_width(m + kClassBase[1]) - 1) - 2);
    }
    return bits;
}();

struct Difference {
    uint32_t magnitude;  // 2^31 for the most negative
    uint32_t negative;
};

inline Difference difference(uint32_t prev, uint32_t cur) {
    uint32_t d = cur - prev;
    uint32_t negative = d >> 31;
    return {negative != 0 ? 0u - d : d, negative};
}

inline uint64_t classCode(Difference d) { return uint64_t{2 * (d.magnitude + 16) + d.negative}; }

inline void putValue(BitWriter& w, Difference d, uint32_t cur) {
    if (d.magnitude < kEscapeLimit) {
        putBits(w, classCode(d), kCodeBits[d.magnitude]);
    } else {
        putBits(w, kEscape | cur, kEscapeBits);
    }
}

// The values from i on, one put each: the tail every form ends with.
inline void putRest(BitWriter& w, const uint32_t* values, uint32_t i, uint32_t count) {
    uint32_t prev = values[i - 1];
    for (; i < count; ++i) {
        putValue(w, difference(prev, values[i]), values[i]);
        prev = values[i];
    }
}

}  // namespace xelo::codec::encoding

// The encoder: one pass, no allocation and no bounds checks; the output area is sized by the
// caller for the worst case in block_format.h.
//
// Why it is fast: a class code of magnitude m is 2 * (m + 16) + sign in 2 * log2(m + 16) - 2
// bits, so a value needs no class search, only its code length from a 2 KiB table (a count of
// leading zeros is slow on some baseline x86-64 parts). Four class 0 codes in a row, or else two
// neighbouring class codes, are joined and reach memory through a single unconditional store
// (see BitWriter).
#include "codec/encoder.h"

#include <array>
#include <bit>

#include "codec/bit_writer.h"
#include "codec/block_format.h"

namespace xelo::codec {

namespace {

constexpr uint64_t kEscape = uint64_t{kEscapePrefix} << 32;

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

// Two neighbouring class codes are joined into one put.
inline void putPair(BitWriter& w, Difference da, uint32_t a, Difference db, uint32_t b) {
    if (da.magnitude < kEscapeLimit && db.magnitude < kEscapeLimit) {
        int lengthB = kCodeBits[db.magnitude];
        putBits(w, classCode(da) << lengthB | classCode(db), kCodeBits[da.magnitude] + lengthB);
    } else {
        putValue(w, da, a);
        putValue(w, db, b);
    }
}

}  // namespace

uint64_t encode(const uint32_t* values, uint32_t count, uint8_t* out) {
    if (count == 0) return 0;
    BitWriter w;
    startWriter(w, out);
    uint32_t prev = values[0];
    putBits(w, kEscape | prev, kEscapeBits);
    uint32_t i = 1;
    for (; i + 3 < count; i += 4) {
        Difference d[4];
        for (uint32_t j = 0; j < 4; ++j) d[j] = difference(values[i + j - 1], values[i + j]);
        if ((d[0].magnitude | d[1].magnitude | d[2].magnitude | d[3].magnitude) < kClassLimit[0]) {
            // Four class 0 codes, the common case of a slow signal: 24 bits in one put.
            putBits(w, classCode(d[0]) << 18 | classCode(d[1]) << 12 | classCode(d[2]) << 6 |
                           classCode(d[3]), 4 * classCodeBits(0));
        } else {
            putPair(w, d[0], values[i], d[1], values[i + 1]);
            putPair(w, d[2], values[i + 2], d[3], values[i + 3]);
        }
    }
    prev = values[i - 1];
    for (; i < count; ++i) {
        putValue(w, difference(prev, values[i]), values[i]);
        prev = values[i];
    }
    putBits(w, kTerminator, kTerminatorBits);
    return writtenBytes(w);
}

}  // namespace xelo::codec

// The decoder: one pass over the payload, never reading past it and never writing past room.
//
// Why it is fast: away from the payload's end and the room's end, one 8-byte load serves several
// elements. Runs (eight class 0 codes, four escapes, a run of one class from 3 to 6) are taken in
// the tight loops of decoder_runs.h, whose loads do not wait on decoding.
// Otherwise a 12-bit table says what the next code is: up to two short codes decoded outright,
// or the length of a longer one, which is then taken apart with shifts. A class code of length
// 2k + 6 holds 2 * (m + 16) + sign, and the sign is applied without a branch. Everything else
// (the terminator, the rarer streams, a payload's last bytes and the room's last values) takes
// the exact element-by-element path of element_grammar.h, which says how every stream decodes.
//
// The body is written once and instantiated by each form of the decoder, under the instruction
// sets of that form's target; a form says, through its traits, how the leading zeros of a code
// are counted and which run loops it takes:
//   static constexpr bool kCountedZeros: true where a count of leading zeros is one instruction
//     (LZCNT on x86-64, CLZ on 64-bit ARM), false for the portable byte table;
//   static uint32_t anyRun(bits, r, s, out, written, room): the run loops, as runs::anyRun.
// Everything here is inlined into the form's own function, so that it is compiled for that
// form's instruction sets.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "codec/bit_reader.h"
#include "codec/block_format.h"
#include "codec/decoder_runs.h"
#include "codec/element_grammar.h"

#if defined(__GNUC__) || defined(__clang__)
#define XELO_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define XELO_ALWAYS_INLINE inline
#endif

namespace xelo::codec::body {

// What the next 12 bits of the stream start with, packed into 32 bits:
//   bits 0-5   bits taken by the decoded codes; with no decoded code, the length of the class
//              code or escape that starts here (0 for the 00000000 prefix)
//   bits 6-7   codes decoded outright: 0, 1, or 2 (two class 0 codes)
//   bits 8-11  magnitude bits of the last class seen
//   bits 12-21 and 22-31: the two differences, signed
inline constexpr int kLookupBits = 12;

constexpr uint32_t lookupEntry(int length, int count, int width, int32_t first, int32_t second) {
    return uint32_t(length) | uint32_t(count) << 6 | uint32_t(width) << 8 |
           (uint32_t(first) & 0x3FF) << 12 | uint32_t(second) << 22;
}

inline constexpr auto kLookup = [] {
    std::array<uint32_t, 1u << kLookupBits> table{};
    for (uint32_t x = 0; x < table.size(); ++x) {
        int zeros = std::countl_zero(uint16_t(x << 4 | 0xF));  // leading zeros of the 12 bits
        if (zeros > kEscapeZeros) continue;                    // 00000000: the exact path
        int len = zeros == kEscapeZeros ? kEscapeBits : classCodeBits(zeros);
        int width = classMagnitudeBits(zeros);
        if (len > kLookupBits) {
            table[x] = lookupEntry(len, 0, zeros == kEscapeZeros ? 0 : width, 0, 0);
            continue;
        }
        auto first = int32_t(classDifference(x >> (kLookupBits - len)));
        uint32_t rest = x & ((1u << (kLookupBits - len)) - 1);
        if (len == classCodeBits(0) && rest >= 32) {  // a second class 0 code follows
            table[x] = lookupEntry(2 * len, 2, width, first, int32_t(classDifference(rest)));
        } else {
            table[x] = lookupEntry(len, 1, width, first, 0);
        }
    }
    return table;
}();

inline int entryLength(uint32_t e) { return int(e & 63); }
inline int entryCount(uint32_t e) { return int(e >> 6 & 3); }
inline int entryWidth(uint32_t e) { return int(e >> 8 & 15); }
inline uint32_t entryFirst(uint32_t e) { return uint32_t(int32_t(e << 10) >> 22); }
inline uint32_t entrySecond(uint32_t e) { return uint32_t(int32_t(e) >> 22); }

// Three steps of at most 18 bits always fit in a peek; a fourth is taken when it fits too, as
// four codes of up to 14 bits do. With a fast count of leading zeros a fifth is taken when any
// code would fit (walks from about 370 to 395 million values per second; a sixth cost more
// than it gave).
inline constexpr int kSteps = 4;

// Decodes as many elements as one peek holds, up to 4 (5 with a fast count of leading zeros),
// into out; returns the bits taken, 0 when the stream goes on with something only the exact path
// can read. Runs were tried first.
template <class Form>
XELO_ALWAYS_INLINE int fastGroup(uint64_t bits, DecodeState& s, uint32_t*& out) {
    // Four class 0 codes at once, for the table's form; the counted-zeros steps take them as fast,
    // and the test costs walks about 3% there.
    if (!Form::kCountedZeros && (bits & runs::class0Markers(4)) == runs::class0Markers(4)) {
        uint32_t d0 = runs::class0Difference(bits, 0), d1 = runs::class0Difference(bits, 1);
        uint32_t d2 = runs::class0Difference(bits, 2), d3 = runs::class0Difference(bits, 3);
        out[0] = s.value += d0;
        out[1] = s.value += d1;
        out[2] = s.value += d2;
        out[3] = s.value += d3;
        out += 4;
        s.width = classMagnitudeBits(0);
        return 4 * classCodeBits(0);
    }
    int k = Form::kCountedZeros ? std::countl_zero(bits) : runs::kLeadingZeros8[size_t(bits >> 56)];
    if (k == kEscapeZeros) {  // an escape fills most of the peek: nothing else follows in it
        *out++ = s.value = uint32_t(bits >> (64 - kEscapeBits));
        return kEscapeBits;
    }
    int used = 0;
    if constexpr (Form::kCountedZeros) {
        // With a one-cycle count of leading zeros the code's length needs no table load. The
        // chain from code to code is the count, its double and one shift (the window is shifted
        // by the 6 bits every code has beside it apart from the rest); the all-zero window's
        // count of 64 needs no guard, since `| 1` would put an instruction on the chain (walks
        // −12%). Together with the table of differences and the fifth code, random walks went
        // from about 290 to 440 million values per second. The running value and the output are
        // kept in locals: stores through out could otherwise reach s as far as the compiler
        // knows, and s would live in memory (walks about 10% slower).
        uint64_t window = bits;
        uint32_t value = s.value;
        uint32_t* at = out;
        int width = s.width;
        for (int step = 0; step < kSteps + 1; ++step) {
            // A fifth code is taken only where any code would fit, so that the test does not
            // depend on the code itself: short codes, as in walks, nearly always pass it.
            if (step == kSteps && used > kPeekBits - classCodeBits(kClassCount - 1)) break;
            int zeros = std::countl_zero(window);  // 64 for an all-zero window
            if (zeros >= kEscapeZeros) break;      // the next peek takes it
            int twice = zeros + zeros;
            if (step == kSteps - 1 && used + twice + classCodeBits(0) > kPeekBits) break;
            uint64_t past = window << classCodeBits(0);
            *at++ = value += uint32_t(
                int32_t(runs::kCodeDifference[size_t(window >> (64 - classCodeBits(0) - twice))]));
            width = classMagnitudeBits(zeros);
            window = past << twice;
            used += twice + classCodeBits(0);
        }
        s.value = value;
        s.width = width;
        out = at;
        return used;
    }
    uint64_t window = bits;
    for (int step = 0; step < kSteps; ++step) {
        uint32_t e = kLookup[size_t(window >> (64 - kLookupBits))];
        int len = entryLength(e);
        int count = entryCount(e);
        if (step == kSteps - 1 && used + len > kPeekBits) return used;
        if (count != 0) {
            // With one code the second difference is 0 and the store lands on the same slot:
            // no branch, and nothing written past the values decoded.
            out[0] = s.value += entryFirst(e);
            out[count - 1] = s.value += entrySecond(e);
            out += count;
        } else if (len > 0 && len <= classCodeBits(kClassCount - 1)) {
            *out++ = s.value += classDifference(uint32_t(window >> (64 - len)));
        } else {
            return used;  // an escape or 00000000: the next peek, or the exact path, takes it
        }
        s.width = entryWidth(e);
        window <<= len;
        used += len;
    }
    return used;
}

template <class Form>
XELO_ALWAYS_INLINE uint32_t decodeWith(const uint8_t* payload, uint32_t byteCount, uint32_t* out,
                                       uint32_t room) {
    // As walkElements, with the fast groups in front.
    if (byteCount == 0 || room == 0) return 0;
    BitReader r;
    startReader(r, payload, byteCount);
    DecodeState s;
    uint32_t written = 0;
    for (;;) {
        // Each step writes at most 8 values.
        while (canPeekFast(r) && room - written >= 8) {
            uint64_t bits = peekFast(r);
            uint32_t ran = Form::anyRun(bits, r, s, out, written, room);
            if (ran != written) {
                written = ran;
                continue;
            }
            uint32_t* at = out + written;
            int used = fastGroup<Form>(bits, s, at);
            if (used == 0) break;
            written = uint32_t(at - out);
            consume(r, used);
        }
        // Inside the fast region the guard cannot be reached; the room can be filled exactly.
        if (written == room) return written;
        if (readElement(r, s) == Element::kEnd) return written;
        out[written++] = s.value;
        if (written == room || pastGuard(r)) return written;
    }
}

// The traits of a scalar form: the portable runs, and a code's leading zeros counted in one
// instruction (kCounted) or looked up in the byte table.
template <bool kCounted>
struct ScalarForm {
    static constexpr bool kCountedZeros = kCounted;
    XELO_ALWAYS_INLINE static uint32_t anyRun(uint64_t bits, BitReader& r, DecodeState& s,
                                              uint32_t* out, uint32_t written, uint32_t room) {
        return runs::anyRun(bits, r, s, out, written, room);
    }
};

}  // namespace xelo::codec::body

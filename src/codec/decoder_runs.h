// Runs: stretches of one kind of element, decoded in tight loops that every form of the decoder
// shares (the AVX2 form has its own for class 0 codes and escapes, and ends in these).
//
// Why they are fast: inside a run the bit position moves by a constant per step (48 bits for
// eight class 0 codes, 160 for four escapes, a whole number of codes of one class), so the next
// load's address never waits for the current codes to be decoded; only the running sum is a
// chain. Advancing by a count that depends on the data puts the compare on the chain, so each
// loop advances by its constant and leaves anything else to the general loop, which enters a
// run only where one is likely (decoder_body.h). What runs give shows in the speed record
// (docs/bench.txt): a class alone against the mixes of it with its neighbours, smooth signals,
// full-range random values.
//
// Each loop runs while a whole step's loads stay inside the payload and its values inside the
// room, and stops at the first step that is not all of its kind, with the reader and state
// exactly as if the elements had been decoded one by one.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "codec/always_inline.h"
#include "codec/bit_reader.h"
#include "codec/block_format.h"
#include "codec/byte_order.h"
#include "codec/element_grammar.h"

namespace xelo::codec::runs {

// The difference of every class code, indexed by the code itself (its numeric value
// 2 * (m + 16) + sign is below 4096 in every class; a class 0 code, 1 mmmm s, is below 64): one
// load in place of the arithmetic, off the chain from code to code.
inline constexpr auto kCodeDifference = [] {
    std::array<int16_t, 2 * (kEscapeLimit + kClassBase[1])> table{};  // 4096
    for (uint32_t code = 2 * kClassBase[1]; code < table.size(); ++code) {
        table[code] = int16_t(int32_t(classDifference(code)));
    }
    return table;
}();

// Leading zeros of a byte: the class of the code it starts, without BSR (slow on some x86-64
// parts) or LZCNT (not baseline).
inline constexpr auto kLeadingZeros8 = [] {
    std::array<uint8_t, 256> z{};
    for (unsigned b = 0; b < 256; ++b) z[b] = uint8_t(std::countl_zero(uint8_t(b)));
    return z;
}();

// The marker bits (each code's leading 1) of n class 0 codes at the top of a word.
constexpr uint64_t class0Markers(int n) {
    uint64_t m = 0;
    for (int j = 0; j < n; ++j) m |= uint64_t{1} << (63 - 6 * j);
    return m;
}
inline constexpr uint64_t kEightClass0Markers = class0Markers(8);

// The difference of class 0 code j (0 to 7) at the top of bits.
inline uint32_t class0Difference(uint64_t bits, int j) {
    return uint32_t(int32_t(kCodeDifference[size_t(bits >> (58 - 6 * j) & 63)]));
}

// Eight class 0 codes a step: 48 bits, so the bit offset within the byte never changes.
XELO_ALWAYS_INLINE uint32_t class0Runs(BitReader& r, DecodeState& s, uint32_t* out,
                                       uint32_t written, uint32_t room) {
    uint64_t byte = r.bitPosition >> 3;
    auto offset = unsigned(r.bitPosition & 7);
    uint32_t value = s.value;
    uint32_t start = written;
    const BitReader in = r;  // a copy the stores through out cannot reach
    while (canLoadFast(in, byte) && room - written >= 8) {
        uint64_t bits = loadBe64(in.data + byte) << offset;
        if ((bits & kEightClass0Markers) != kEightClass0Markers) break;
        uint32_t* at = out + written;
        for (int j = 0; j < 8; ++j) at[j] = value += class0Difference(bits, j);
        written += 8;
        byte += 6;
    }
    if (written != start) {
        r.bitPosition = byte * 8 + offset;
        s.value = value;
        s.width = classMagnitudeBits(0);
    }
    return written;
}

// Four escapes a step: 160 bits, each escape exactly five bytes from the last, so the four
// loads and their values are independent of each other.
XELO_ALWAYS_INLINE uint32_t escapeRuns(BitReader& r, DecodeState& s, uint32_t* out,
                                       uint32_t written, uint32_t room) {
    uint64_t byte = r.bitPosition >> 3;
    auto offset = unsigned(r.bitPosition & 7);
    uint32_t start = written;
    const BitReader in = r;  // a copy the stores through out cannot reach
    while (canLoadFast(in, byte + 15) && room - written >= 4) {
        const uint8_t* p = in.data + byte;
        uint64_t w0 = loadBe64(p) << offset, w1 = loadBe64(p + 5) << offset;
        uint64_t w2 = loadBe64(p + 10) << offset, w3 = loadBe64(p + 15) << offset;
        // Each must start 00000001: its top byte is exactly the escape prefix.
        unsigned escapes =
            unsigned(w0 >> 56 == kEscapePrefix) | unsigned(w1 >> 56 == kEscapePrefix) << 1 |
            unsigned(w2 >> 56 == kEscapePrefix) << 2 | unsigned(w3 >> 56 == kEscapePrefix) << 3;
        uint32_t* at = out + written;
        if (escapes != 15) {
            // The run ends inside this step: take the escapes before its end, and write
            // nothing past them (the caller's values end where decoding ends).
            uint64_t w[4] = {w0, w1, w2, w3};
            auto leading = uint32_t(std::countr_one(escapes));
            for (uint32_t j = 0; j < leading; ++j) at[j] = uint32_t(w[j] >> 24);
            written += leading;
            byte += 5 * leading;
            break;
        }
        at[0] = uint32_t(w0 >> 24);
        at[1] = uint32_t(w1 >> 24);
        at[2] = uint32_t(w2 >> 24);
        at[3] = uint32_t(w3 >> 24);
        written += 4;
        byte += 20;
    }
    if (written != start) {
        r.bitPosition = byte * 8 + offset;
        s.value = out[written - 1];
    }
    return written;
}

// Runs of codes of one class k from 1 to 6, as many a step as a peek's bits hold (7 of class 1
// down to 3 of classes 5 and 6): steady rates such as timestamps. They are recognised by a mask
// over the codes' prefixes (the k zeros and the 1 that start each code).
inline constexpr int kFirstRunClass = 1;
constexpr int runLength(int k) { return kPeekBits / classCodeBits(k); }

constexpr uint64_t runPrefixes(int k, bool patternOnly) {
    uint64_t bits = 0;
    for (int j = 0; j < runLength(k); ++j) {
        uint64_t prefix = patternOnly ? 1 : (uint64_t{1} << (k + 1)) - 1;
        bits |= prefix << (63 - k - j * classCodeBits(k));
    }
    return bits;
}

// The same masks by class, to test for a run before entering its loop.
inline constexpr auto kRunMask = [] {
    std::array<uint64_t, 8> m{};
    for (int k = kFirstRunClass; k < kClassCount; ++k) m[size_t(k)] = runPrefixes(k, false);
    return m;
}();
inline constexpr auto kRunPattern = [] {
    std::array<uint64_t, 8> m{};
    for (int k = kFirstRunClass; k < kClassCount; ++k) m[size_t(k)] = runPrefixes(k, true);
    m[0] = m[7] = 1;  // never matched: class 0 has a loop of its own, and 7 is an escape
    return m;
}();

template <int k>
XELO_ALWAYS_INLINE uint32_t classRuns(BitReader& r, DecodeState& s, uint32_t* out, uint32_t written,
                                      uint32_t room) {
    constexpr int len = classCodeBits(k);
    constexpr int count = runLength(k);
    constexpr uint64_t mask = runPrefixes(k, false), pattern = runPrefixes(k, true);
    uint64_t position = r.bitPosition;
    uint32_t value = s.value;
    uint32_t start = written;
    const BitReader in = r;  // a copy the stores through out cannot reach
    while (canLoadFast(in, position >> 3) && room - written >= uint32_t(count)) {
        uint64_t bits = loadBe64(in.data + (position >> 3)) << (position & 7);
        if ((bits & mask) != pattern) break;
        uint32_t* at = out + written;
        for (int j = 0; j < count; ++j) {
            at[j] = value += classDifference(uint32_t(bits << (j * len) >> (64 - len)));
        }
        written += uint32_t(count);
        position += uint64_t(count * len);
    }
    if (written != start) {
        r.bitPosition = position;
        s.value = value;
        s.width = classMagnitudeBits(k);
    }
    return written;
}

// Takes whatever run starts at the top of bits (the reader's next peek), and returns the new
// count of values written: unchanged when no run starts there. Tests in order of cost, with no
// jump table: the class a walk's codes take varies from code to code, and an indirect branch on
// it mispredicts. Kept out of line: the general loop enters a run rarely, and the loops then
// have every register to themselves (inlined, their running value went through memory).
XELO_NOINLINE inline uint32_t anyRun(uint64_t bits, BitReader& r, DecodeState& s, uint32_t* out,
                                     uint32_t written, uint32_t room) {
    uint64_t top = bits >> 56;
    if (top >= 0x80) {  // class 0
        if ((bits & kEightClass0Markers) != kEightClass0Markers) return written;
        return class0Runs(r, s, out, written, room);
    }
    if (top == kEscapePrefix) return escapeRuns(r, s, out, written, room);
    unsigned k = kLeadingZeros8[size_t(top)] & 7;
    if ((bits & kRunMask[k]) != kRunPattern[k]) return written;
    switch (k) {
        case 1: return classRuns<1>(r, s, out, written, room);
        case 2: return classRuns<2>(r, s, out, written, room);
        case 3: return classRuns<3>(r, s, out, written, room);
        case 4: return classRuns<4>(r, s, out, written, room);
        case 5: return classRuns<5>(r, s, out, written, room);
        default: return classRuns<6>(r, s, out, written, room);
    }
}

}  // namespace xelo::codec::runs

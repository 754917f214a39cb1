// The decoder: one pass over the payload, never reading past it and never writing past room.
//
// Why it is fast: away from the payload's end and the room's end, one 8-byte load serves several
// elements. A run of codes of one class (class 0 for slow signals, a higher one for steady rates
// such as timestamps) is recognised at once by a mask over the codes' prefixes and decoded
// without a dependency between the codes.
// Otherwise a 12-bit table says what the next code is: up to two short codes decoded outright,
// or the length of a longer one, which is then taken apart with shifts. A class code of length
// 2k + 6 holds 2 * (m + 16) + sign, and the sign is applied without a branch. Everything else
// (the terminator, the rarer streams, a payload's last bytes and the room's last values) takes
// the exact element-by-element path of element_grammar.h, which says how every stream decodes.
#include "codec/decoder.h"

#include <array>
#include <bit>

#include "codec/bit_reader.h"
#include "codec/block_format.h"
#include "codec/element_grammar.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define XELO_LZCNT_DISPATCH 1
#else
#define XELO_LZCNT_DISPATCH 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define XELO_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define XELO_ALWAYS_INLINE inline
#endif

namespace xelo::codec {

namespace {

// The difference a class code of len bits stands for.
constexpr uint32_t classDifference(uint32_t code) { return signedMagnitude((code >> 1) - 16, code & 1); }

// What the next 12 bits of the stream start with, packed into 32 bits:
//   bits 0-5   bits taken by the decoded codes; with no decoded code, the length of the class
//              code or escape that starts here (0 for the 00000000 prefix)
//   bits 6-7   codes decoded outright: 0, 1, or 2 (two class 0 codes)
//   bits 8-11  magnitude bits of the last class seen
//   bits 12-21 and 22-31: the two differences, signed
constexpr int kLookupBits = 12;

constexpr uint32_t lookupEntry(int length, int count, int width, int32_t first, int32_t second) {
    return uint32_t(length) | uint32_t(count) << 6 | uint32_t(width) << 8 |
           (uint32_t(first) & 0x3FF) << 12 | uint32_t(second) << 22;
}

constexpr auto kLookup = [] {
    std::array<uint32_t, 1u << kLookupBits> table{};
    for (uint32_t x = 0; x < table.size(); ++x) {
        int zeros = std::countl_zero(uint16_t(x << 4 | 0xF));  // leading zeros of the 12 bits
        if (zeros > kEscapeZeros) continue;                      // 00000000: the exact path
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

// Marker bits of four and of eight class 0 codes at the top of a word.
constexpr uint64_t kFourMarkers = 0x8208200000000000;
constexpr uint64_t kEightMarkers = kFourMarkers | kFourMarkers >> 24;

inline uint32_t class0Difference(uint64_t bits, int offset) {
    return classDifference(uint32_t(bits >> (58 - offset) & 63));
}

// A peek holds at least 57 of the stream's bits.
constexpr int kPeekBits = 57;

// Runs of codes of one class k from 3 to 6, as many as a peek holds, recognised together by a mask
// over their prefixes (the k zeros and the 1 that start each code). Long codes gain most from
// losing the chain between them; for classes 1 and 2 the check costs more than runs repay.
constexpr int kFirstRunClass = 3;
constexpr int runLength(int k) { return kPeekBits / classCodeBits(k); }  // 3 or 4 codes

constexpr uint64_t runBits(int k, bool patternOnly) {
    uint64_t bits = 0;
    for (int j = 0; j < runLength(k); ++j) {
        int top = 64 - j * classCodeBits(k);  // bit just above code j
        uint64_t prefix = patternOnly ? 1 : (uint64_t{1} << (k + 1)) - 1;
        bits |= prefix << (top - (k + 1));
    }
    return bits;
}

constexpr auto kRunMask = [] {
    std::array<uint64_t, kClassCount> m{};
    for (int k = kFirstRunClass; k < kClassCount; ++k) m[size_t(k)] = runBits(k, false);
    return m;
}();

constexpr auto kRunPattern = [] {
    std::array<uint64_t, kClassCount> p{};
    for (int k = kFirstRunClass; k < kClassCount; ++k) p[size_t(k)] = runBits(k, true);
    return p;
}();

constexpr auto kLeadingZeros8 = [] {
    std::array<uint8_t, 256> z{};
    for (unsigned b = 0; b < 256; ++b) z[b] = uint8_t(std::countl_zero(uint8_t(b)));
    return z;
}();

template <int k>
XELO_ALWAYS_INLINE int decodeRun(uint64_t bits, DecodeState& s, uint32_t*& out) {
    constexpr int len = classCodeBits(k);
    constexpr int count = runLength(k);
    uint32_t d[size_t(count)];
    for (int j = 0; j < count; ++j) d[j] = classDifference(uint32_t(bits << (j * len) >> (64 - len)));
    for (int j = 0; j < count; ++j) out[j] = s.value += d[j];
    out += count;
    s.width = classMagnitudeBits(k);
    return count * len;
}

// Three steps of at most 18 bits always fit in a peek; a fourth is taken when it fits too, as
// four codes of up to 14 bits do.
constexpr int kSteps = 4;

// Decodes as many elements as one peek holds, up to 8, into out; returns the bits taken, 0 when
// the stream goes on with something only the exact path can read.
template <bool kLzcnt>
XELO_ALWAYS_INLINE int fastGroup(uint64_t bits, DecodeState& s, uint32_t*& out) {
    if ((bits & kFourMarkers) == kFourMarkers) {
        int runs = (bits & kEightMarkers) == kEightMarkers ? 2 : 1;
        for (int run = 0; run < runs; ++run) {
            int at = 24 * run;
            uint32_t d0 = class0Difference(bits, at), d1 = class0Difference(bits, at + 6);
            uint32_t d2 = class0Difference(bits, at + 12), d3 = class0Difference(bits, at + 18);
            out[0] = s.value += d0;
            out[1] = s.value += d1;
            out[2] = s.value += d2;
            out[3] = s.value += d3;
            out += 4;
        }
        s.width = classMagnitudeBits(0);
        return 24 * runs;
    }
    int k = kLzcnt ? std::countl_zero(bits | 1) : kLeadingZeros8[bits >> 56];
    if (k == kEscapeZeros) {  // an escape fills most of the peek: nothing else follows in it
        *out++ = s.value = uint32_t(bits >> (64 - kEscapeBits));
        return kEscapeBits;
    }
    if (k >= kFirstRunClass && k < kClassCount &&
        (bits & kRunMask[size_t(k)]) == kRunPattern[size_t(k)]) {
        switch (k) {
            case 3: return decodeRun<3>(bits, s, out);
            case 4: return decodeRun<4>(bits, s, out);
            case 5: return decodeRun<5>(bits, s, out);
            default: return decodeRun<6>(bits, s, out);
        }
    }
    int used = 0;
    if constexpr (kLzcnt) {
        // With a one-cycle count of leading zeros the code's length needs no table load, and
        // the window moves on by that length alone.
        uint64_t window = bits;
        for (int step = 0; step < kSteps; ++step) {
            int zeros = std::countl_zero(window | 1);
            if (zeros >= kEscapeZeros) return used;  // the next peek takes it
            int len = classCodeBits(zeros);
            if (step == kSteps - 1 && used + len > kPeekBits) return used;
            *out++ = s.value += classDifference(uint32_t(window >> (64 - len)));
            s.width = classMagnitudeBits(zeros);
            window <<= len;
            used += len;
        }
        return used;
    }
    uint64_t window = bits;
    for (int step = 0; step < kSteps; ++step) {
        uint32_t e = kLookup[window >> (64 - kLookupBits)];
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

template <bool kLzcnt>
XELO_ALWAYS_INLINE uint32_t decodeWith(const uint8_t* payload, uint32_t byteCount, uint32_t* out,
                                       uint32_t room) {
    // As walkElements, with the fast groups in front.
    if (byteCount == 0 || room == 0) return 0;
    BitReader r;
    startReader(r, payload, byteCount);
    DecodeState s;
    uint32_t written = 0;
    for (;;) {
        // Each group writes at most 8 values.
        while (canPeekFast(r) && room - written >= 8) {
            uint32_t* at = out + written;
            int used = fastGroup<kLzcnt>(peekFast(r), s, at);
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

}  // namespace

uint32_t decodePortable(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room) {
    return decodeWith<false>(payload, byteCount, out, room);
}

#if XELO_LZCNT_DISPATCH
__attribute__((target("lzcnt"))) uint32_t decodeLzcnt(const uint8_t* payload, uint32_t byteCount,
                                                      uint32_t* out, uint32_t room) {
    return decodeWith<true>(payload, byteCount, out, room);
}

// Asked of the processor itself: where LZCNT is missing its encoding runs as BSR, which gives
// other results, so no neighbouring feature may stand in for it.
bool lzcntAvailable() {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
    }();
    return available;
}
#else
uint32_t decodeLzcnt(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room) {
    return decodePortable(payload, byteCount, out, room);
}
bool lzcntAvailable() { return false; }
#endif

uint32_t decode(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room) {
    return lzcntAvailable() ? decodeLzcnt(payload, byteCount, out, room)
                            : decodePortable(payload, byteCount, out, room);
}

}  // namespace xelo::codec

#include "frames/frame_coding.h"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "codec/block_format.h"
#include "format/byte_order.h"
#include "frames/predicted_synthesis.h"

namespace xelo::file {

namespace {

using codec::kClassCount;
using codec::kClassLimit;
using codec::kEscapeBits;
using codec::kEscapeLimit;

// Class k holds the magnitudes m with m + 16 in [2^(k+4), 2^(k+5)), in 2k + 6 bits: so a code's
// length is 2 floor(log2(m + 16)) - 2, which elementBits takes from a float's exponent.
constexpr bool classesArePowersOfTwo() {
    for (int k = 0; k < kClassCount; ++k) {
        if (kClassLimit[k] + 16 != 32u << k || codec::classCodeBits(k) != 2 * (k + 4) - 2)
            return false;
    }
    return true;
}
static_assert(classesArePowersOfTwo());

// Bits of the element that codes a difference d (modulo 2^32) in a block: what addBitsAvx2
// below does eight at a time.
inline uint32_t elementBits(uint32_t d) {
    uint32_t sign = uint32_t(int32_t(d) >> 31);
    uint32_t magnitude = (d ^ sign) - sign;  // 2^31 for the most negative
    uint32_t capped = magnitude < kEscapeLimit ? magnitude : kEscapeLimit;
    // Exact: capped + 16 is at most 2048.
    uint32_t log2 = (std::bit_cast<uint32_t>(float(int32_t(capped + 16))) >> 23) - 127;
    return capped == kEscapeLimit ? uint32_t{kEscapeBits} : 2 * log2 - 2;
}

// The bits a value has beyond what its extension (sign or zeros) gives.
inline uint32_t spreadOf(uint32_t v, bool isSigned) {
    return isSigned ? v ^ uint32_t(int32_t(v) >> 31) : v;
}

uint8_t bytesForSpread(uint32_t spread, bool isSigned) {
    if (isSigned) spread <<= 1;  // room for the sign bit
    if (spread < (1u << 8)) return 1;
    if (spread < (1u << 16)) return 2;
    if (spread < (1u << 24)) return 3;
    return 4;
}

void runningSum(uint32_t* values, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) values[i] = sum += values[i];
}

#ifdef XELO_FILE_AVX2

// Running sums of eight lanes: twice within each 128-bit half, then the low half's total onto
// the high half.
__attribute__((target("avx2"))) inline __m256i runningSum8(__m256i x) {
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    const __m256i lowTotal = _mm256_shuffle_epi32(x, 0xFF);
    return _mm256_add_epi32(x, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
}

// Times (1 or 2) running sums in one pass, sixteen values a step: the sums of two vectors are
// independent of what came before, so the only chain from step to step is one add per sum.
template <unsigned kTimes>
__attribute__((target("avx2"))) void runningSumsAvx2(uint32_t* values, uint32_t count) {
    const __m256i last = _mm256_set1_epi32(7);
    __m256i carry0 = _mm256_setzero_si256(), carry1 = _mm256_setzero_si256();
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* at = reinterpret_cast<__m256i*>(values + i);
        __m256i x0 = runningSum8(_mm256_loadu_si256(at));
        __m256i x1 = runningSum8(_mm256_loadu_si256(at + 1));
        __m256i total0 = _mm256_permutevar8x32_epi32(x0, last);
        __m256i total1 = _mm256_permutevar8x32_epi32(x1, last);
        x1 = _mm256_add_epi32(x1, _mm256_add_epi32(carry0, total0));
        x0 = _mm256_add_epi32(x0, carry0);
        carry0 = _mm256_add_epi32(carry0, _mm256_add_epi32(total0, total1));
        if constexpr (kTimes == 2) {
            x0 = runningSum8(x0);
            x1 = runningSum8(x1);
            total0 = _mm256_permutevar8x32_epi32(x0, last);
            total1 = _mm256_permutevar8x32_epi32(x1, last);
            x1 = _mm256_add_epi32(x1, _mm256_add_epi32(carry1, total0));
            x0 = _mm256_add_epi32(x0, carry1);
            carry1 = _mm256_add_epi32(carry1, _mm256_add_epi32(total0, total1));
        }
        _mm256_storeu_si256(at, x0);
        _mm256_storeu_si256(at + 1, x1);
    }
    // The rest on from the carries: each sum goes on from its own.
    uint32_t sum0 = uint32_t(_mm256_cvtsi256_si32(carry0));
    uint32_t sum1 = uint32_t(_mm256_cvtsi256_si32(carry1));
    for (; i < count; ++i) {
        uint32_t v = sum0 += values[i];
        if constexpr (kTimes == 2) v = sum1 += v;
        values[i] = v;
    }
}
#endif

}  // namespace

void takeDifferences(uint32_t* values, uint32_t count, unsigned times) {
    for (unsigned t = 0; t < times; ++t) {
        for (uint32_t i = count; i-- > 1;) values[i] -= values[i - 1];
    }
}

void differencesOf(const uint32_t* values, uint32_t count, unsigned times, uint32_t* out) {
    if (times == 1 && count > 0) {
        out[0] = values[0];
        for (uint32_t i = 1; i < count; ++i) out[i] = values[i] - values[i - 1];
    } else if (times == 2 && count > 1) {
        out[0] = values[0];
        out[1] = values[1] - 2 * values[0];
        for (uint32_t i = 2; i < count; ++i) out[i] = values[i] - 2 * values[i - 1] + values[i - 2];
    } else {
        std::memcpy(out, values, size_t{count} * sizeof(uint32_t));
        takeDifferences(out, count, times);
    }
}

void undoDifferences(uint32_t* values, uint32_t count, unsigned times, const CodingForm& form) {
    if (times == 1 || times == 2) {
        form.runningSums(values, count, times);
        return;
    }
    for (unsigned t = 0; t < times; ++t) runningSum(values, count);
}

bool sideFits(const uint32_t* left, const uint32_t* right, uint32_t count, bool isSigned) {
    bool fits = true;
    for (uint32_t i = 0; i < count; ++i) {
        int64_t l = isSigned ? int64_t(int32_t(left[i])) : int64_t(left[i]);
        int64_t r = isSigned ? int64_t(int32_t(right[i])) : int64_t(right[i]);
        int64_t side = l - r;
        fits &= side >= INT32_MIN && side <= INT32_MAX;
    }
    return fits;
}

void makeSide(const uint32_t* left, const uint32_t* right, uint32_t count, uint32_t* side) {
    for (uint32_t i = 0; i < count; ++i) side[i] = left[i] - right[i];
}

void makeMid(const uint32_t* left, const uint32_t* right, uint32_t count, bool isSigned,
             uint32_t* mid) {
    for (uint32_t i = 0; i < count; ++i) {
        int64_t l = isSigned ? int64_t(int32_t(left[i])) : int64_t(left[i]);
        int64_t r = isSigned ? int64_t(int32_t(right[i])) : int64_t(right[i]);
        mid[i] = uint32_t((l + r) >> 1);  // floor: an arithmetic shift
    }
}

void undoPair(uint8_t leftForm, uint8_t rightForm, uint32_t* left, uint32_t* right,
              uint32_t count) {
    if (leftForm == kFormOwn && rightForm == kFormSideOfPrevious) {
        for (uint32_t i = 0; i < count; ++i) right[i] = left[i] - right[i];
    } else if (leftForm == kFormSideOfNext && rightForm == kFormOwn) {
        for (uint32_t i = 0; i < count; ++i) left[i] += right[i];
    } else if (leftForm == kFormMid && rightForm == kFormSideOfPrevious) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t side = right[i];
            // (S + (S & 1)) / 2, which is even before the halving, in 32 bits without overflow.
            uint32_t half = uint32_t(int32_t(side) >> 1) + (side & 1);
            left[i] += half;
            right[i] = left[i] - side;
        }
    }
}

bool pairStartsAt(const uint8_t* forms, uint32_t channels, uint32_t c) {
    if (c + 1 >= channels) return false;
    const uint8_t f = forms[c], next = forms[c + 1];
    return (f == kFormOwn && next == kFormSideOfPrevious) ||
           (f == kFormSideOfNext && next == kFormOwn) ||
           (f == kFormMid && next == kFormSideOfPrevious);
}

bool pairFormsSound(const uint8_t* forms, uint32_t channels) {
    for (uint32_t c = 0; c < channels;) {
        if (pairStartsAt(forms, channels, c)) {
            c += 2;
        } else if (forms[c] == kFormOwn) {
            c += 1;
        } else {
            return false;
        }
    }
    return true;
}

// What measureOrders gathers per order k (index k - 1): the bits of the block's elements, and
// the least and greatest of what the entry stores, D^(k-1) after its first k - 1 values, with
// `flip` (the sign bit for signed values) applied so that one unsigned order serves both kinds.
struct OrderSums {
    uint64_t bits[3] = {};
    uint32_t low[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
    uint32_t high[3] = {};
    uint32_t flip[3] = {};
    void see(int k, uint32_t stored) {
        stored ^= flip[k];
        low[k] = stored < low[k] ? stored : low[k];
        high[k] = stored > high[k] ? stored : high[k];
    }
};

namespace {

// D^k(values)[i] for i >= 3 is the plain k-th difference, k = 1..3, from four loads: the sums
// over values[from .. count - 1].
void addOrderSums(const uint32_t* values, uint32_t from, uint32_t count, OrderSums& sums) {
    uint32_t bits1 = 0, bits2 = 0, bits3 = 0;
    for (uint32_t i = from; i < count; ++i) {
        uint32_t a = values[i], b = values[i - 1], c = values[i - 2], e = values[i - 3];
        uint32_t d1 = a - b, d1b = b - c, d1c = c - e;
        uint32_t d2 = d1 - d1b, d2b = d1b - d1c;
        bits1 += elementBits(d1);
        bits2 += elementBits(d2);
        bits3 += elementBits(d2 - d2b);
        sums.see(0, a);
        sums.see(1, d1);
        sums.see(2, d2);
    }
    sums.bits[0] += bits1;
    sums.bits[1] += bits2;
    sums.bits[2] += bits3;
}

#ifdef XELO_FILE_AVX2
// The same sums eight values at a time. A code's length is 2 floor(log2(m + 16)) - 2: the
// exponent E of the float of d + 16 (or d - 16 when d < 0) is 127 + floor(log2(m + 16)), so
// the bits are 2E - 256, and an escape (m >= 2032: E >= 138, which covers every magnitude the
// wrap of d +- 16 makes large) 40 = 2 * 138 - 256 + 20. Returns the values it summed, from 3.
struct OrderSumsAvx2 {
    __m256i exponents, escapes;
};

__attribute__((target("avx2"))) inline void addBitsAvx2(OrderSumsAvx2& sums, __m256i d) {
    const __m256i sign = _mm256_srai_epi32(d, 31);
    const __m256i t = _mm256_sub_epi32(_mm256_add_epi32(d, _mm256_set1_epi32(16)),
                                       _mm256_and_si256(sign, _mm256_set1_epi32(32)));
    const __m256i f = _mm256_castps_si256(_mm256_cvtepi32_ps(t));
    const __m256i escapeE = _mm256_set1_epi32(138);
    const __m256i e = _mm256_min_epu32(_mm256_srli_epi32(_mm256_slli_epi32(f, 1), 24), escapeE);
    sums.exponents = _mm256_add_epi32(sums.exponents, e);
    sums.escapes = _mm256_sub_epi32(sums.escapes, _mm256_cmpeq_epi32(e, escapeE));
}

__attribute__((target("avx2"))) uint64_t laneSum(__m256i v) {
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    uint64_t sum = 0;
    for (uint32_t lane : lanes) sum += lane;
    return sum;
}

__attribute__((target("avx2"))) uint32_t laneMin(__m256i v) {
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    uint32_t least = UINT32_MAX;
    for (uint32_t lane : lanes) least = lane < least ? lane : least;
    return least;
}

__attribute__((target("avx2"))) uint32_t laneMax(__m256i v) {
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    uint32_t most = 0;
    for (uint32_t lane : lanes) most = lane > most ? lane : most;
    return most;
}

__attribute__((target("avx2"))) uint32_t addOrderSumsAvx2(const uint32_t* values, uint32_t count,
                                                          OrderSums& out) {
    OrderSumsAvx2 sums[3];
    __m256i low[3], high[3], flip[3];
    for (int k = 0; k < 3; ++k) {
        sums[k] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        low[k] = _mm256_set1_epi32(-1);
        high[k] = _mm256_setzero_si256();
        flip[k] = _mm256_set1_epi32(int32_t(out.flip[k]));
    }
    uint32_t i = 3;
    for (; i + 8 <= count; i += 8) {
        const auto* at = reinterpret_cast<const __m256i*>(values + i);
        // values + i - 1 .. i - 3 as 32-bit steps back from at.
        const __m256i a = _mm256_loadu_si256(at);
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i - 1));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i - 2));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i - 3));
        const __m256i d1 = _mm256_sub_epi32(a, b), d1b = _mm256_sub_epi32(b, c);
        const __m256i d1c = _mm256_sub_epi32(c, e);
        const __m256i d2 = _mm256_sub_epi32(d1, d1b), d2b = _mm256_sub_epi32(d1b, d1c);
        addBitsAvx2(sums[0], d1);
        addBitsAvx2(sums[1], d2);
        addBitsAvx2(sums[2], _mm256_sub_epi32(d2, d2b));
        const __m256i stored[3] = {a, d1, d2};
        for (int k = 0; k < 3; ++k) {
            const __m256i x = _mm256_xor_si256(stored[k], flip[k]);
            low[k] = _mm256_min_epu32(low[k], x);
            high[k] = _mm256_max_epu32(high[k], x);
        }
    }
    const uint64_t summed = i - 3;
    for (int k = 0; k < 3; ++k) {
        out.bits[k] += 2 * laneSum(sums[k].exponents) - 256 * summed +
                       (uint64_t{kEscapeBits} - 20) * laneSum(sums[k].escapes);
        const uint32_t least = laneMin(low[k]), most = laneMax(high[k]);
        out.low[k] = least < out.low[k] ? least : out.low[k];
        out.high[k] = most > out.high[k] ? most : out.high[k];
    }
    return i;
}
#endif

// The portable form: the loops as they are written above.
void runningSumsPortable(uint32_t* values, uint32_t count, unsigned times) {
    for (unsigned t = 0; t < times; ++t) runningSum(values, count);
}
uint32_t addOrderSumsPortable(const uint32_t*, uint32_t, OrderSums&) { return 3; }
bool always() { return true; }

#ifdef XELO_FILE_AVX2
// times is 1 or 2: undoDifferences takes any other count through the portable loop.
void runningSumsAvx2Form(uint32_t* values, uint32_t count, unsigned times) {
    times == 1 ? runningSumsAvx2<1>(values, count) : runningSumsAvx2<2>(values, count);
}
bool hasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

constexpr CodingForm kCodingForms[] = {
#ifdef XELO_FILE_AVX2
    {"avx2", runningSumsAvx2Form, addOrderSumsAvx2, synthesiseSideBySideAvx2, hasAvx2},
#endif
    {"portable", runningSumsPortable, addOrderSumsPortable, synthesiseSideBySidePortable, always},
};

}  // namespace

std::span<const CodingForm> codingForms() { return kCodingForms; }

const CodingForm& chosenCodingForm() {
    static const CodingForm& chosen = []() -> const CodingForm& {
        for (const CodingForm& form : kCodingForms) {
            if (form.available()) return form;
        }
        return kCodingForms[std::size(kCodingForms) - 1];
    }();
    return chosen;
}

void measureOrders(const uint32_t* values, uint32_t count, bool isSigned, OrderCosts& costs,
                   const CodingForm& form) {
    static_assert(kMaxOrder == 3, "the loops below take differences up to the third");
    // Per order k: bits of the block's elements (its first value an escape, then the k-th
    // differences D^k at 1, 2, ..., the terminator) and the range of what the entry stores,
    // D^(k-1), after its first k - 1 values. The first three values, where D^k is not yet a
    // plain k-th difference, apart.
    OrderSums sums;
    for (unsigned k = 0; k < kMaxOrder; ++k) {
        sums.bits[k] = kEscapeBits;
        sums.flip[k] = isSigned || k > 0 ? 0x80000000u : 0;
    }
    const uint32_t head = count < 3 ? count : 3;
    uint32_t d[3] = {};
    if (head > 0) std::memcpy(d, values, head * sizeof(uint32_t));  // values may be null at 0
    for (unsigned k = 0; k <= kMaxOrder; ++k) {
        // d holds D^k of the head here.
        if (k > 0) {
            for (uint32_t i = 1; i < head; ++i) sums.bits[k - 1] += elementBits(d[i]);
        }
        if (k < kMaxOrder) {  // order k + 1 stores D^k, its first k values at full width
            for (uint32_t i = k; i < head; ++i) sums.see(int(k), d[i]);
        }
        takeDifferences(d, head, 1);
    }
    const uint32_t from = count > 3 ? form.addOrderSums(values, count, sums) : count;
    if (from < count) addOrderSums(values, from, count, sums);
    for (unsigned k = 0; k < kMaxOrder; ++k) {
        costs.blockBytes[k] = codec::kHeaderBytes + (sums.bits[k] + codec::kTerminatorBits + 7) / 8;
        const bool stretchSigned = sums.flip[k] != 0;
        if (sums.low[k] > sums.high[k]) {  // nothing after the start
            costs.plainBytes[k] = 1;
            costs.packedBits[k] = 1;
            costs.packedBase[k] = 0;
            continue;
        }
        const uint32_t least = sums.low[k] ^ sums.flip[k], most = sums.high[k] ^ sums.flip[k];
        costs.plainBytes[k] = bytesForSpread(
            spreadOf(least, stretchSigned) | spreadOf(most, stretchSigned), stretchSigned);
        const uint32_t range = sums.high[k] - sums.low[k];
        costs.packedBits[k] = uint8_t(range == 0 ? 1 : 32 - std::countl_zero(range));
        costs.packedBase[k] = least;
    }
}

namespace {

// Eight values of kBits bits fill kBits bytes: a group is made in registers, its words' shifts
// constants, and stored whole; the last values bit by bit.
template <unsigned kBits>
void packGroups(const uint32_t* values, uint32_t count, uint32_t base, uint8_t* out) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8, out += kBits) {
        uint64_t words[(kBits + 7) / 8] = {};
        for (unsigned j = 0; j < 8; ++j) {
            const uint64_t x = values[i + j] - base;
            const unsigned bit = j * kBits;
            words[bit / 64] |= x << (bit % 64);
            if (bit % 64 + kBits > 64) words[bit / 64 + 1] |= x >> (64 - bit % 64);
        }
        for (unsigned k = 0; k < kBits / 8; ++k) storeLe64(out + 8 * k, words[k]);
        if constexpr (kBits % 8 != 0) {
            uint8_t last[8];
            storeLe64(last, words[kBits / 8]);
            std::memcpy(out + 8 * (kBits / 8), last, kBits % 8);
        }
    }
    uint64_t pending = 0;  // bits not yet stored, the first in bit 0
    unsigned held = 0;
    for (; i < count; ++i) {
        pending |= uint64_t{values[i] - base} << held;
        held += kBits;
        while (held >= 8) {
            *out++ = uint8_t(pending);
            pending >>= 8;
            held -= 8;
        }
    }
    if (held > 0) *out = uint8_t(pending);
}

template <unsigned... kBits>
void packBy(unsigned bits, const uint32_t* values, uint32_t count, uint32_t base, uint8_t* out,
            std::integer_sequence<unsigned, kBits...>) {
    using Pack = void (*)(const uint32_t*, uint32_t, uint32_t, uint8_t*);
    static constexpr Pack kPack[] = {packGroups<kBits + 1>...};
    kPack[bits - 1](values, count, base, out);
}

}  // namespace

void packValues(const uint32_t* values, uint32_t count, uint32_t base, unsigned bits,
                uint8_t* out) {
    packBy(bits, values, count, base, out, std::make_integer_sequence<unsigned, kMaxPackedBits>{});
}

namespace {

// Eight values of kBits bits fill kBits bytes, so a group's shifts and loads are constants: the
// loop unrolls to a load, a shift, a mask and an add a value. Groups are taken while their last
// load of 8 bytes lies inside the packed bytes; the rest value by value.
template <unsigned kBits>
void unpackGroups(const uint8_t* in, uint32_t count, uint32_t base, uint32_t* out) {
    constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;
    const uint64_t areaBytes = (uint64_t{kBits} * count + 7) / 8;
    uint32_t i = 0;
    for (; i + 8 <= count && uint64_t{i / 8 + 1} * kBits + 8 <= areaBytes; i += 8) {
        const uint8_t* group = in + size_t{i / 8} * kBits;
        for (unsigned j = 0; j < 8; ++j) {
            out[i + j] =
                base + uint32_t((loadLe64(group + j * kBits / 8) >> (j * kBits % 8)) & kMask);
        }
    }
    for (; i < count; ++i) {
        const uint64_t bit = uint64_t{i} * kBits;
        uint64_t window = 0;
        for (uint64_t b = bit / 8, k = 0; b < areaBytes && k < 8; ++b, ++k)
            window |= uint64_t{in[b]} << (8 * k);
        out[i] = base + uint32_t((window >> (bit % 8)) & kMask);
    }
}

template <unsigned... kBits>
void unpackBy(unsigned bits, const uint8_t* in, uint32_t count, uint32_t base, uint32_t* out,
              std::integer_sequence<unsigned, kBits...>) {
    using Unpack = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t*);
    static constexpr Unpack kUnpack[] = {unpackGroups<kBits + 1>...};
    kUnpack[bits - 1](in, count, base, out);
}

}  // namespace

void unpackValues(const uint8_t* in, uint32_t count, uint32_t base, unsigned bits, uint32_t* out) {
    unpackBy(bits, in, count, base, out, std::make_integer_sequence<unsigned, kMaxPackedBits>{});
}

}  // namespace xelo::file

#include "frames/predicted_synthesis.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#ifdef XELO_FILE_AVX2
#include <immintrin.h>
#endif

namespace xelo::file {

namespace {

// One function an order, from a table, so that the compiler unrolls the sums and keeps the
// coefficients in registers.
template <uint32_t kOrder>
void synthesisAt(uint32_t* x, uint32_t from, uint32_t count, const Predictor& p) {
    int32_t c[kOrder > 0 ? kOrder : 1];
    std::memcpy(c, p.coefficients, sizeof c);
    for (uint32_t n = from; n < count; ++n)
        x[n] += prediction(predictionSum<kOrder>(c, x + n), p.shift);
}
using SynthesisFunction = void (*)(uint32_t*, uint32_t, uint32_t, const Predictor&);
template <uint32_t... kOrders>
constexpr std::array<SynthesisFunction, sizeof...(kOrders)> synthesisTable(
    std::integer_sequence<uint32_t, kOrders...>) {
    return {&synthesisAt<kOrders>...};
}
constexpr auto kSyntheses =
    synthesisTable(std::make_integer_sequence<uint32_t, kMaxPredictorOrder + 1>{});

}  // namespace

void synthesiseFrom(uint32_t* values, uint32_t from, uint32_t count, const Predictor& p) {
    kSyntheses[p.order](values, std::max(from, p.order), count, p);
}

void synthesiseSideBySidePortable(const Unsynthesised* stretches, size_t n) {
    for (size_t k = 0; k < n; ++k)
        synthesiseFrom(stretches[k].values, 0, stretches[k].count, stretches[k].predictor);
}

#ifdef XELO_FILE_AVX2
namespace {

// Each lane's recent values, twice over (value m at rows m % kRing and m % kRing + kRing), so
// that the taps of value n are the kTaps rows before row n % kRing + kRing, whichever n it is.
constexpr uint32_t kRing = 64;
static_assert(kRing >= kMaxPredictorOrder);

using Lanes = std::array<uint32_t*, kSynthesisLanes>;

__attribute__((target("avx2"))) inline __m256i laneValues(const Lanes& x, int64_t n) {
    if (n < 0) return _mm256_setzero_si256();
    const auto at = size_t(n);
    return _mm256_set_epi64x(x[3][at], x[2][at], x[1][at], x[0][at]);
}

// Values [from, to) of every lane, from >= every lane's order; taps past a lane's order have
// coefficients of 0. A lane's 64-bit sum is exact as the scalar one is: _mm256_mul_epi32 takes
// the low 32 bits of each lane as signed, so the high halves of the values kept may be anything.
template <uint32_t kTaps>
__attribute__((target("avx2"))) void sideBySide(const Lanes& x, const __m256i* c, __m256i shifts,
                                                uint32_t from, uint32_t to) {
    __m256i ring[2 * kRing];
    for (int64_t m = int64_t{from} - kTaps; m < int64_t{from}; ++m) {
        const auto row = size_t(uint64_t(m) % kRing);
        ring[row] = ring[row + kRing] = laneValues(x, m);
    }
    const __m256i zero = _mm256_setzero_si256();
    __m256i last = laneValues(x, int64_t{from} - 1);
    __m256i* row = ring + from % kRing;  // value n's first row, walked rather than computed
    for (uint32_t n = from; n < to; ++n) {
        const __m256i* past = row + kRing;  // past[-i]: value n - i
        // The value just made last, so that only its product waits on it.
        __m256i sum = zero;
        for (uint32_t i = kTaps; i >= 2; --i)
            sum = _mm256_add_epi64(sum, _mm256_mul_epi32(past[-int32_t(i)], c[i - 1]));
        sum = _mm256_add_epi64(sum, _mm256_mul_epi32(last, c[0]));
        // floor(sum / 2^shift) without an arithmetic 64-bit shift: a negative sum is shifted as
        // its complement and complemented back.
        const __m256i negative = _mm256_cmpgt_epi64(zero, sum);
        const __m256i predicted =
            _mm256_xor_si256(_mm256_srlv_epi64(_mm256_xor_si256(sum, negative), shifts), negative);
        last = _mm256_add_epi64(predicted, laneValues(x, n));  // the residuals, in place
        row[0] = row[kRing] = last;
        if (++row == ring + kRing) row = ring;
        const __m128i low = _mm256_castsi256_si128(last);
        const __m128i high = _mm256_extracti128_si256(last, 1);
        x[0][n] = uint32_t(_mm_cvtsi128_si32(low));
        x[1][n] = uint32_t(_mm_extract_epi32(low, 2));
        x[2][n] = uint32_t(_mm_cvtsi128_si32(high));
        x[3][n] = uint32_t(_mm_extract_epi32(high, 2));
    }
}

using SideBySideFunction = void (*)(const Lanes&, const __m256i*, __m256i, uint32_t, uint32_t);
constexpr SideBySideFunction kSideBySide[] = {sideBySide<4>,  sideBySide<8>,  sideBySide<12>,
                                              sideBySide<16>, sideBySide<20>, sideBySide<24>,
                                              sideBySide<28>, sideBySide<32>};
static_assert(std::size(kSideBySide) * 4 == kMaxPredictorOrder);

}  // namespace

__attribute__((target("avx2"))) void synthesiseSideBySideAvx2(const Unsynthesised* stretches,
                                                              size_t n) {
    if (n < 2) return synthesiseSideBySidePortable(stretches, n);
    // Fewer stretches than lanes: the first fills the others, which make the same values from
    // the same residuals and store them to the same places, each step's loads before its stores.
    Lanes x{};
    uint32_t from = 0, to = UINT32_MAX;
    alignas(32) int64_t coefficients[kMaxPredictorOrder][kSynthesisLanes] = {};
    alignas(32) int64_t shifts[kSynthesisLanes] = {};
    for (size_t k = 0; k < kSynthesisLanes; ++k) {
        const Unsynthesised& s = stretches[k < n ? k : 0];
        x[k] = s.values;
        from = std::max(from, s.predictor.order);
        to = std::min(to, s.count);
        shifts[k] = s.predictor.shift;
        for (uint32_t i = 0; i < s.predictor.order; ++i)
            coefficients[i][k] = s.predictor.coefficients[i];
    }
    // Each lane's values up to the common start and after the common end on its own.
    for (size_t k = 0; k < n; ++k) {
        const Unsynthesised& s = stretches[k];
        synthesiseFrom(s.values, 0, std::min(from, s.count), s.predictor);
    }
    if (from < to && from > 0) {
        __m256i c[kMaxPredictorOrder];
        for (uint32_t i = 0; i < kMaxPredictorOrder; ++i)
            c[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(coefficients[i]));
        const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts));
        kSideBySide[(from - 1) / 4](x, c, s, from, to);
    } else {
        to = from;
    }
    for (size_t k = 0; k < n; ++k) {
        const Unsynthesised& s = stretches[k];
        synthesiseFrom(s.values, std::max(to, s.predictor.order), s.count, s.predictor);
    }
}
#endif

void synthesise(const Unsynthesised* stretches, size_t n, const CodingForm& form) {
    for (size_t k = 0; k < n; k += kSynthesisLanes)
        form.synthesiseSideBySide(stretches + k, std::min(kSynthesisLanes, n - k));
}

}  // namespace xelo::file

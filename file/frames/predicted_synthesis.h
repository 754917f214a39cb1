// The last step of reading a predicted stretch (predicted_storage.h): its values made from its
// residuals, x[n] = r[n] + floor(sum of c_i x[n - i] / 2^shift) for n from the order on, each
// value waiting on the one before it. One stretch is one chain of 64-bit products; the stretches
// of a frame are independent of one another, so the vector units take several side by side, a
// stretch a 64-bit lane, and the chain is paid once for all of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/frame_coding.h"
#include "frames/predicted_storage.h"

namespace xelo::file {

// The prediction's sum for value n (n >= order), exact in 64 bits: |c| <= 2^23, |x| <= 2^31 and
// at most 32 terms stay below 2^59. The oldest terms first: a reader waits only on the value
// just made, so its term comes last.
template <uint32_t kOrder>
int64_t predictionSum(const int32_t* c, const uint32_t* x) {
    int64_t sum = 0;
    for (uint32_t i = kOrder; i-- > 0;) sum += int64_t{c[i]} * int32_t(x[-1 - int64_t(i)]);
    return sum;
}

inline uint32_t prediction(int64_t sum, uint32_t shift) { return uint32_t(uint64_t(sum >> shift)); }

// A stretch whose values before its predictor's order are made and whose residuals follow them
// in place, as loadPredicted leaves a stretch it is told to leave unsynthesised.
struct Unsynthesised {
    uint32_t* values = nullptr;
    uint32_t count = 0;
    Predictor predictor;
};

// The most stretches synthesised side by side.
inline constexpr size_t kSynthesisLanes = 4;

// Values [from, count) of one stretch (from >= its order), one after another.
void synthesiseFrom(uint32_t* values, uint32_t from, uint32_t count, const Predictor& p);

// Up to kSynthesisLanes stretches: the portable form, one after another.
void synthesiseSideBySidePortable(const Unsynthesised* stretches, size_t n);
#ifdef XELO_FILE_AVX2
// The same with a stretch in each 64-bit lane of an AVX2 register. Needs AVX2.
void synthesiseSideBySideAvx2(const Unsynthesised* stretches, size_t n);
#endif

// Every stretch, kSynthesisLanes at a time by the form.
void synthesise(const Unsynthesised* stretches, size_t n,
                const CodingForm& form = chosenCodingForm());

}  // namespace xelo::file

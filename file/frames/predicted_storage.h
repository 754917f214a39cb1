// The predicted storage of a stretch (file_format.h, "Predicted"): a linear predictor's residuals
// in a partitioned Rice code. The writer's half turns values and a predictor into residuals,
// chooses the partitions and their parameters, and writes the bytes; the reader's half checks
// every field against the entry's bytes before it believes it and decodes with integers alone.
// How a predictor is fitted to the values is the writer's business (predictor_fit.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/file_format.h"

namespace xelo::file {

struct Predictor {
    uint32_t order = 0;             // 0..kMaxPredictorOrder
    uint32_t shift = 0;             // 0..kMaxPredictorShift
    uint32_t coefficientBytes = 2;  // each coefficient's, kMinCoefficientBytes..kMax
    int32_t coefficients[kMaxPredictorOrder] = {};  // c1 multiplies the value before
};

// The fixed predictor of order 1 (x[n-1]), 2 (2 x[n-1] - x[n-2]) or 3 (3 x[n-1] - 3 x[n-2] +
// x[n-3]): the polynomial predictors, which the writer weighs beside the fitted ones.
Predictor fixedPredictor(uint32_t order);

// The zigzagged residuals u(n) of count values under the predictor, into u (count values).
void predictionResiduals(const uint32_t* values, uint32_t count, const Predictor& predictor,
                         uint32_t* u);

// How the residuals are coded: partitions of 2^partitionBits, each with its parameter, and the
// exact bytes that makes with the predictor's fields.
struct RiceCoding {
    uint32_t partitionBits = kMinPartitionBits;
    std::vector<uint8_t> parameters;
    uint64_t quotientBytes = 0;
    uint64_t bytes = 0;  // the whole stored bytes of the stretch
};

// About the bits of the residuals' best coding among partitions of 2^minBits .. 2^maxBits, from
// their sums alone (a Rice code of parameter k costs about n (k + 1) + sum >> k bits); the size
// it finds best in partitionBits.
uint64_t estimateRiceCoding(const uint32_t* u, uint32_t count, uint32_t order, uint32_t minBits,
                            uint32_t maxBits, uint32_t& partitionBits);
// Each partition's parameter, costed exactly from its estimate to the nearest fewest bits, and
// the exact stored bytes of the stretch at that.
void costRiceCoding(const uint32_t* u, uint32_t count, uint32_t order, uint32_t coefficientBytes,
                    uint32_t partitionBits, RiceCoding& coding);

// Appends the stored bytes (coding.bytes of them) to out.
void storePredicted(const uint32_t* u, uint32_t count, const Predictor& predictor,
                    const RiceCoding& coding, std::vector<uint8_t>& out);

// Decodes `count` values of a stretch of predictor order `order` from its `size` stored bytes
// into out. Returns "" or the fault, in words; on a fault out holds no meaning. Given `left`,
// a stretch whose predictor is no fixed order is left at its last step, described in *left,
// for synthesise() to finish with others side by side (predicted_synthesis.h); *left is not
// touched where the stretch is whole already.
struct Unsynthesised;
std::string loadPredicted(const uint8_t* bytes, uint32_t size, uint32_t count, uint32_t order,
                          uint32_t* out, Unsynthesised* left = nullptr);

// The fields of a stretch's predictor as stored (for inspection): "" or the fault.
std::string readPredictor(const uint8_t* bytes, uint32_t size, uint32_t order, Predictor& predictor,
                          uint32_t& partitionBits);

}  // namespace xelo::file

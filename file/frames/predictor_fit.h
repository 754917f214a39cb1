// The writer's choice of a stretch's predictor: linear predictors fitted to the values by their
// autocorrelation (Levinson-Durbin), the fixed orders beside them, each weighed by the exact
// bytes its residuals store in (predicted_storage.h). Only the writer fits; a reader takes the
// integer coefficients as stored.
//
// The fit works in double precision, but on integer sums and with its operations in a fixed
// order (this file is built without contracting a * b + c), so that every platform fits the
// same coefficients and writes the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frames/predicted_storage.h"

namespace xelo::file {

// How hard the writer looks: more orders and windows find smaller stretches at more passes.
struct PredictorSearch {
    uint32_t maxOrder = 8;          // fitted orders 1..maxOrder, at most kMaxPredictorOrder
    uint32_t windowParts = 1;       // fit a window on the whole, and up to this many parts: 2
                                    // adds each half, 3 each third
    bool leastSquares = false;      // fit by least squares over the stretch too
    uint32_t coefficientBytes = 2;  // coefficient widths weighed: 2 .. this
    uint32_t weighed = 1;           // fits made into residuals: those that promise the fewest
                                    // bits by the residual energy they leave
    uint32_t minPartitionBits = 8;  // partitions weighed: 2^min .. 2^max residuals
    uint32_t maxPartitionBits = 12;
};

struct PredictedStretch {
    Predictor predictor;
    RiceCoding coding;
    std::vector<uint32_t> residuals;  // zigzagged, as coding weighed them
    uint64_t estimate = 0;            // about the bits they store in
};

// What the fit works in, kept by its caller from stretch to stretch: once they have grown, a
// fit allocates nothing. (Taken and freed every stretch, such buffers go back to the system and
// come again, and on a writer of several threads each return stalls every processor the
// process runs on.)
class FitBuffers {
public:
    FitBuffers();
    ~FitBuffers();
    FitBuffers(const FitBuffers&) = delete;
    FitBuffers& operator=(const FitBuffers&) = delete;
    struct Held;
    Held& held() { return *held_; }

private:
    std::unique_ptr<Held> held_;
};

// The predictor whose residuals code in the fewest bits by their estimate among those the search
// weighs (the fixed orders 1 to 3 always among them), in best, with its Rice coding costed
// exactly.
void choosePredictor(const uint32_t* values, uint32_t count, const PredictorSearch& search,
                     PredictedStretch& best, PredictedStretch& scratch, FitBuffers& buffers);

}  // namespace xelo::file

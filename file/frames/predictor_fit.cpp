#include "frames/predictor_fit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace xelo::file {

namespace {

// The analysed signal keeps 20 bits, so that its products (40 bits) are exact in a double.
constexpr int kAnalysisBits = 20;

// log2 to about 1e-4, from arithmetic alone (frexp is exact), so that every platform weighs
// orders alike whatever its libm.
double log2Approx(double x) {
    int e = 0;
    const double m = std::frexp(x, &e);  // 0.5 <= m < 1
    const double t = (m - 0.75) / 0.75;  // -1/3 <= t < 1/3, log2(m) = log2(0.75) + log2(1 + t)
    const double t2 = t * t;
    const double series = t - t2 / 2 + t2 * t / 3 - t2 * t2 / 4 + t2 * t2 * t / 5 -
                          t2 * t2 * t2 / 6 + t2 * t2 * t2 * t / 7;
    return e - 0.41503749927884381 + series * 1.4426950408889634;
}

// The stretch less its mean, scaled to kAnalysisBits and, when tapered, times a Welch window
// (1 - t^2 for t from -1 to 1 across it).
void analysedSignal(const uint32_t* values, uint32_t count, bool tapered, std::vector<double>& y) {
    int64_t sum = 0;
    for (uint32_t n = 0; n < count; ++n) sum += int32_t(values[n]);
    const int64_t mean = sum / int64_t{count};
    uint64_t most = 0;
    for (uint32_t n = 0; n < count; ++n) {
        const int64_t v = int32_t(values[n]) - mean;
        most = std::max(most, uint64_t(v < 0 ? -v : v));
    }
    const int scale = std::max(0, int(std::bit_width(most)) - kAnalysisBits);
    y.resize(count);
    for (uint32_t n = 0; n < count; ++n) y[n] = double((int32_t(values[n]) - mean) >> scale);
    if (!tapered || count < 2) return;
    const double half = 0.5 * (count - 1), inverse = 1 / (half * half);
    for (uint32_t n = 0; n < count; ++n) {
        const double t = n - half;
        y[n] *= 1 - t * t * inverse;
    }
}

// Four sums a lag, over every fourth product, added in one order at the end: the same sums on
// every processor, which the vector units take two at a time.
void autocorrelation(const std::vector<double>& y, uint32_t lags, double* r) {
    using Two = double __attribute__((vector_size(16)));
    const auto count = uint32_t(y.size());
    const double* v = y.data();
    for (uint32_t lag = 0; lag <= lags; ++lag) {
        Two low = {0, 0}, high = {0, 0};
        uint32_t n = lag;
        for (; n + 4 <= count; n += 4) {
            Two a, b, c, d;
            std::memcpy(&a, v + n, sizeof a);
            std::memcpy(&b, v + n + 2, sizeof b);
            std::memcpy(&c, v + n - lag, sizeof c);
            std::memcpy(&d, v + n + 2 - lag, sizeof d);
            low += a * c;
            high += b * d;
        }
        double rest = 0;
        for (; n < count; ++n) rest += v[n] * v[n - lag];
        r[lag] = ((low[0] + low[1]) + (high[0] + high[1])) + rest;
    }
}

// Levinson-Durbin: the coefficients of every order 1..maxOrder that the recursion reaches
// stably (fits[p - 1] for order p), and each order's prediction error.
struct Fit {
    double coefficients[kMaxPredictorOrder] = {};
    double error = 0;
};
uint32_t levinson(const double* r, uint32_t maxOrder, Fit* fits) {
    // A whisper of white noise, so that a pure tone or a ramp does not make the recursion
    // divide by nothing.
    double error = r[0] * (1 + 1.0 / (1 << 20));
    if (!(error > 0)) return 0;
    double a[kMaxPredictorOrder] = {};
    for (uint32_t i = 0; i < maxOrder; ++i) {
        double acc = r[i + 1];
        for (uint32_t j = 0; j < i; ++j) acc -= a[j] * r[i - j];
        const double k = acc / error;
        if (!(k > -1 && k < 1)) return i;
        double next[kMaxPredictorOrder];
        for (uint32_t j = 0; j < i; ++j) next[j] = a[j] - k * a[i - 1 - j];
        next[i] = k;
        std::copy(next, next + i + 1, a);
        error *= 1 - k * k;
        std::copy(a, a + i + 1, fits[i].coefficients);
        fits[i].error = error;
    }
    return maxOrder;
}

// Coefficients to 16-bit integers at the finest shift that holds the largest, each rounding's
// error carried to the next, so that their sum stays near the fitted one. False when even
// shift 0 cannot hold them.
bool quantise(const double* a, uint32_t order, Predictor& p) {
    double most = 0;
    for (uint32_t j = 0; j < order; ++j) most = std::max(most, std::fabs(a[j]));
    int shift = int(kMaxPredictorShift);
    while (shift > 0 && most * double(1 << shift) > 32767) --shift;
    if (most * double(1 << shift) > 32767) return false;
    p.order = order;
    p.shift = uint32_t(shift);
    double carried = 0;
    for (uint32_t j = 0; j < order; ++j) {
        const double v = a[j] * double(1 << shift) + carried;
        const double q = std::clamp(std::floor(v + 0.5), -32768.0, 32767.0);
        p.coefficients[j] = int16_t(q);
        carried = v - q;
    }
    return true;
}

Predictor fixedPredictor(uint32_t order) {
    static constexpr int16_t kFixed[4][3] = {{0, 0, 0}, {1, 0, 0}, {2, -1, 0}, {3, -3, 1}};
    Predictor p;
    p.order = order;
    std::copy(kFixed[order], kFixed[order] + 3, p.coefficients);
    return p;
}

// Weighs a predictor by its residuals' estimated coding into scratch, and keeps it in best when
// it estimates fewer bits.
void weigh(const uint32_t* values, uint32_t count, const Predictor& p,
           const PredictorSearch& search, PredictedStretch& best, PredictedStretch& scratch) {
    scratch.predictor = p;
    scratch.residuals.resize(count);
    predictionResiduals(values, count, p, scratch.residuals.data());
    scratch.estimate = estimateRiceCoding(scratch.residuals.data(), count,
                                          search.minPartitionBits, search.maxPartitionBits,
                                          scratch.coding.partitionBits) +
                       8 * kCoefficientBytes * p.order;
    if (best.estimate == 0 || scratch.estimate < best.estimate) std::swap(best, scratch);
}

void fitPredictors(const uint32_t* values, uint32_t count, const PredictorSearch& search,
                   PredictedStretch& best, PredictedStretch& scratch) {
    const uint32_t maxOrder = std::min({search.maxOrder, kMaxPredictorOrder, count - 1});
    if (maxOrder == 0) return;
    std::vector<double> y;
    for (int window = 0; window < (search.bothWindows ? 2 : 1); ++window) {
        analysedSignal(values, count, window == 0, y);
        double r[kMaxPredictorOrder + 1];
        autocorrelation(y, maxOrder, r);
        Fit fits[kMaxPredictorOrder];
        const uint32_t reached = levinson(r, maxOrder, fits);
        if (reached == 0) continue;
        // Each order's estimate: half a bit a value for each halving of the error, and its
        // coefficients' bytes.
        std::pair<double, uint32_t> estimates[kMaxPredictorOrder];
        for (uint32_t p = 1; p <= reached; ++p) {
            const double error = std::max(fits[p - 1].error, 1e-30);
            estimates[p - 1] = {0.5 * count * log2Approx(error) + 8.0 * kCoefficientBytes * p, p};
        }
        const uint32_t tries = std::min(search.triedOrders, reached);
        std::partial_sort(estimates, estimates + tries, estimates + reached);
        for (uint32_t t = 0; t < tries; ++t) {
            Predictor p;
            const uint32_t order = estimates[t].second;
            if (quantise(fits[order - 1].coefficients, order, p))
                weigh(values, count, p, search, best, scratch);
        }
    }
}

}  // namespace

void choosePredictor(const uint32_t* values, uint32_t count, const PredictorSearch& search,
                     PredictedStretch& best, PredictedStretch& scratch) {
    best.estimate = 0;
    for (uint32_t order = 1; order <= 3; ++order)
        weigh(values, count, fixedPredictor(order), search, best, scratch);
    fitPredictors(values, count, search, best, scratch);
    costRiceCoding(best.residuals.data(), count, best.predictor.order, best.coding.partitionBits,
                   search.refine, best.coding);
}

}  // namespace xelo::file

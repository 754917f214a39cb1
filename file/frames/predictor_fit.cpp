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

// The stretch scaled to kAnalysisBits and windowed: over the part [first, first + length) of it
// flat in the middle half and rising and falling over each outer quarter as x^2 (3 - 2x), a
// raised cosine's shape in arithmetic alone; zero outside the part. A part fits a predictor to
// where the stretch is like itself, when its halves or thirds differ.
void analysedSignal(const uint32_t* values, uint32_t count, uint32_t first, uint32_t length,
                    std::vector<double>& y, bool tapered = true) {
    uint32_t most = 0;
    for (uint32_t n = first; n < first + length; ++n) {
        const auto v = int32_t(values[n]);
        most = std::max(most, v < 0 ? 0u - uint32_t(v) : uint32_t(v));
    }
    const int scale = std::max(0, int(std::bit_width(most)) - kAnalysisBits);
    y.assign(count, 0.0);
    for (uint32_t n = first; n < first + length; ++n) y[n] = double(int32_t(values[n]) >> scale);
    const uint32_t edge = tapered ? length / 4 : 0;
    const double inverse = 1.0 / std::max(edge, 1u);
    for (uint32_t n = 0; n < edge; ++n) {
        const double x = (n + 0.5) * inverse;
        const double w = x * x * (3 - 2 * x);
        y[first + n] *= w;
        y[first + length - 1 - n] *= w;
    }
}

// The sum of y[m] y[m - lag] for m in [from, to): four sums over every fourth product, added
// in one order at the end, the same sums on every processor, which the vector units take two at
// a time.
double laggedSum(const double* y, uint32_t lag, uint32_t from, uint32_t to) {
    using Two = double __attribute__((vector_size(16)));
    Two low = {0, 0}, high = {0, 0};
    uint32_t m = from;
    for (; m + 4 <= to; m += 4) {
        Two a, b, c, d;
        std::memcpy(&a, y + m, sizeof a);
        std::memcpy(&b, y + m + 2, sizeof b);
        std::memcpy(&c, y + m - lag, sizeof c);
        std::memcpy(&d, y + m + 2 - lag, sizeof d);
        low += a * c;
        high += b * d;
    }
    double rest = 0;
    for (; m < to; ++m) rest += y[m] * y[m - lag];
    return ((low[0] + low[1]) + (high[0] + high[1])) + rest;
}

void autocorrelation(const std::vector<double>& y, uint32_t lags, double* r) {
    for (uint32_t lag = 0; lag <= lags; ++lag)
        r[lag] = laggedSum(y.data(), lag, lag, uint32_t(y.size()));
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
    double error = r[0] * (1 + 0x1p-40);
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

// Coefficients to integers of `bytes` bytes at the finest shift that holds the largest, each
// rounding's error carried to the next, so that their sum stays near the fitted one. False when
// even shift 0 cannot hold them.
bool quantise(const double* a, uint32_t order, uint32_t bytes, Predictor& p) {
    const double limit = double((int64_t{1} << (8 * bytes - 1)) - 1);
    double most = 0;
    for (uint32_t j = 0; j < order; ++j) most = std::max(most, std::fabs(a[j]));
    int shift = int(kMaxPredictorShift);
    while (shift > 0 && most * double(1 << shift) > limit) --shift;
    if (most * double(1 << shift) > limit) return false;
    p.order = order;
    p.shift = uint32_t(shift);
    p.coefficientBytes = bytes;
    double carried = 0;
    for (uint32_t j = 0; j < order; ++j) {
        const double v = a[j] * double(1 << shift) + carried;
        const double q = std::clamp(std::floor(v + 0.5), -limit - 1, limit);
        p.coefficients[j] = int32_t(q);
        carried = v - q;
    }
    return true;
}

Predictor fixedPredictor(uint32_t order) {
    static constexpr int32_t kFixed[4][3] = {{0, 0, 0}, {1, 0, 0}, {2, -1, 0}, {3, -3, 1}};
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
    scratch.estimate = estimateRiceCoding(scratch.residuals.data(), count, p.order,
                                          search.minPartitionBits, search.maxPartitionBits,
                                          scratch.coding.partitionBits) +
                       8 * p.coefficientBytes * p.order;
    if (best.estimate == 0 || scratch.estimate < best.estimate) std::swap(best, scratch);
}

// The orders fitted to one windowed signal, the best of them by their errors weighed.
// Weighs the fits of every order 1..reached whose errors promise the fewest bits.
void weighFits(const uint32_t* values, uint32_t count, const PredictorSearch& search,
               const Fit* fits, uint32_t reached, PredictedStretch& best,
               PredictedStretch& scratch) {
    // Each order's estimate: half a bit a value for each halving of the error, and its
    // coefficients' bytes.
    std::pair<double, uint32_t> estimates[kMaxPredictorOrder];
    for (uint32_t p = 1; p <= reached; ++p) {
        const double error = std::max(fits[p - 1].error, 1e-30);
        estimates[p - 1] = {0.5 * count * log2Approx(error) + 8.0 * kMinCoefficientBytes * p, p};
    }
    const uint32_t tries = std::min(search.triedOrders, reached);
    std::partial_sort(estimates, estimates + tries, estimates + reached);
    for (uint32_t t = 0; t < tries; ++t) {
        const uint32_t order = estimates[t].second;
        Predictor p;
        if (!quantise(fits[order - 1].coefficients, order, kMinCoefficientBytes, p)) continue;
        weigh(values, count, p, search, best, scratch);
        // Wider coefficients where the narrow ones lose precision (a shift below 14 leaves the
        // largest coefficient under 2^13 steps), for the best order only.
        if (t == 0 && p.shift < 14 && search.coefficientBytes > kMinCoefficientBytes &&
            quantise(fits[order - 1].coefficients, order, search.coefficientBytes, p))
            weigh(values, count, p, search, best, scratch);
    }
}

// The orders fitted to one windowed signal by its autocorrelation.
void fitWindow(const uint32_t* values, uint32_t count, const PredictorSearch& search,
               uint32_t maxOrder, const std::vector<double>& y, PredictedStretch& best,
               PredictedStretch& scratch) {
    double r[kMaxPredictorOrder + 1];
    autocorrelation(y, maxOrder, r);
    Fit fits[kMaxPredictorOrder];
    const uint32_t reached = levinson(r, maxOrder, fits);
    if (reached > 0) weighFits(values, count, search, fits, reached, best, scratch);
}

// The orders fitted by least squares over the stretch itself, no window: the predictor that
// leaves the least residual energy where the values are, which a window's taper trades for
// stability. Its normal equations C c = b, C[i][j] the sum over n of x[n-1-i] x[n-1-j] for n from
// maxOrder on, are solved by one Cholesky factorisation, whose leading rows solve every lower
// order too.
void fitLeastSquares(const uint32_t* values, uint32_t count, const PredictorSearch& search,
                     uint32_t maxOrder, const std::vector<double>& y, PredictedStretch& best,
                     PredictedStretch& scratch) {
    // Orders up to half the stretch, so that each has more equations than unknowns.
    const uint32_t P = std::min(maxOrder, (count - 1) / 2);
    if (P == 0) return;
    double c[kMaxPredictorOrder][kMaxPredictorOrder], b[kMaxPredictorOrder];
    const double energy = laggedSum(y.data(), 0, P, count);
    for (uint32_t j = 0; j < P; ++j) {
        c[0][j] = laggedSum(y.data(), j, P - 1, count - 1);  // x[n-1] x[n-1-j], n in [P, count)
        b[j] = laggedSum(y.data(), j + 1, P, count);        // x[n] x[n-1-j]
    }
    // Each diagonal's next entry from the one before: the sum's range moves back a value.
    for (uint32_t i = 0; i + 1 < P; ++i) {
        for (uint32_t j = i; j + 1 < P; ++j) {
            c[i + 1][j + 1] = c[i][j] + y[P - 2 - i] * y[P - 2 - j] -
                              y[count - 2 - i] * y[count - 2 - j];
        }
    }
    // Cholesky, C = L L^T, a ridge of 2^-40 of the diagonal keeping it positive.
    double l[kMaxPredictorOrder][kMaxPredictorOrder] = {}, z[kMaxPredictorOrder];
    Fit fits[kMaxPredictorOrder];
    uint32_t reached = 0;
    double left = energy;
    for (uint32_t i = 0; i < P; ++i) {
        double d = c[i][i] * (1 + 0x1p-40);
        for (uint32_t k = 0; k < i; ++k) d -= l[i][k] * l[i][k];
        if (!(d > 0)) break;
        l[i][i] = std::sqrt(d);
        for (uint32_t j = i + 1; j < P; ++j) {
            double v = c[i][j];
            for (uint32_t k = 0; k < i; ++k) v -= l[j][k] * l[i][k];
            l[j][i] = v / l[i][i];
        }
        double t = b[i];
        for (uint32_t k = 0; k < i; ++k) t -= l[i][k] * z[k];
        z[i] = t / l[i][i];
        left -= z[i] * z[i];
        // Order i + 1: back-substitute L^T a = z over the leading rows.
        Fit& f = fits[i];
        for (uint32_t r = i + 1; r-- > 0;) {
            double v = z[r];
            for (uint32_t k = r + 1; k <= i; ++k) v -= l[k][r] * f.coefficients[k];
            f.coefficients[r] = v / l[r][r];
        }
        f.error = std::max(left, energy * 0x1p-52);
        reached = i + 1;
    }
    if (reached > 0) weighFits(values, count, search, fits, reached, best, scratch);
}

void fitPredictors(const uint32_t* values, uint32_t count, const PredictorSearch& search,
                   PredictedStretch& best, PredictedStretch& scratch) {
    const uint32_t maxOrder = std::min({search.maxOrder, kMaxPredictorOrder, count - 1});
    if (maxOrder == 0) return;
    std::vector<double> y;
    for (uint32_t parts = 1; parts <= search.windowParts; ++parts) {
        for (uint32_t part = 0; part < parts; ++part) {
            const uint32_t first = uint32_t(uint64_t{count} * part / parts);
            const uint32_t length = uint32_t(uint64_t{count} * (part + 1) / parts) - first;
            if (length <= maxOrder) continue;
            analysedSignal(values, count, first, length, y);
            fitWindow(values, count, search, maxOrder, y, best, scratch);
        }
    }
    if (search.leastSquares) {
        analysedSignal(values, count, 0, count, y, false);
        fitLeastSquares(values, count, search, maxOrder, y, best, scratch);
    }
}

}  // namespace

void choosePredictor(const uint32_t* values, uint32_t count, const PredictorSearch& search,
                     PredictedStretch& best, PredictedStretch& scratch) {
    best.estimate = 0;
    for (uint32_t order = 1; order <= 3; ++order)
        weigh(values, count, fixedPredictor(order), search, best, scratch);
    fitPredictors(values, count, search, best, scratch);
    costRiceCoding(best.residuals.data(), count, best.predictor.order,
                   best.predictor.coefficientBytes, best.coding.partitionBits, best.coding);
}

}  // namespace xelo::file

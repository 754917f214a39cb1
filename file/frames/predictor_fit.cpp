#include "frames/predictor_fit.h"

#include <algorithm>
#include <array>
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

// Weighs a predictor by its residuals' estimated coding into scratch, and keeps it in best when
// it estimates fewer bits.
void weigh(const uint32_t* values, uint32_t count, const Predictor& p,
           const PredictorSearch& search, PredictedStretch& best, PredictedStretch& scratch) {
    scratch.predictor = p;
    scratch.residuals.resize(count);
    predictionResiduals(values, count, p, scratch.residuals.data());
    scratch.estimate =
        estimateRiceCoding(scratch.residuals.data(), count, p.order, search.minPartitionBits,
                           search.maxPartitionBits, scratch.coding.partitionBits) +
        8 * p.coefficientBytes * p.order;
    if (best.estimate == 0 || scratch.estimate < best.estimate) std::swap(best, scratch);
}

// The stretch's normal equations over n in [P, count), of the analysed values without a window:
// energy the sum of x[n]^2, c[i][j] of x[n-1-i] x[n-1-j] and b[i] of x[n] x[n-1-i]. They give the
// residual energy of any predictor of order up to P at once, so that every fit of every order is
// weighed by what it leaves where the values are, before any residual is made.
struct Normal {
    uint32_t order = 0;  // P
    double energy = 0;
    double c[kMaxPredictorOrder][kMaxPredictorOrder] = {};
    double b[kMaxPredictorOrder] = {};

    double residualEnergy(const double* a, uint32_t n) const {
        double e = energy;
        for (uint32_t i = 0; i < n; ++i) {
            double row = 0;
            for (uint32_t j = 0; j < n; ++j) row += c[i][j] * a[j];
            e += a[i] * (row - 2 * b[i]);
        }
        return e;
    }
};

// From the stretch's lagged sums over all of it, less the few products each sum over
// [P, count) leaves out at its ends: P + 1 passes over the values, not 2P + 1.
void normalEquations(const std::vector<double>& y, uint32_t P, Normal& q) {
    const auto count = uint32_t(y.size());
    double r[kMaxPredictorOrder + 1];
    autocorrelation(y, P, r);
    // The sum of y[m] y[m - lag] for m in [from, to), short ranges only.
    auto part = [&](uint32_t lag, uint32_t from, uint32_t to) {
        double sum = 0;
        for (uint32_t m = from; m < to; ++m) sum += y[m] * y[m - lag];
        return sum;
    };
    q.order = P;
    q.energy = r[0] - part(0, 0, P);
    for (uint32_t j = 0; j < P; ++j) q.b[j] = r[j + 1] - part(j + 1, j + 1, P);
    // c[i][j], j = i + d: the products y[m] y[m - d] for m in [P - 1 - i, count - 1 - i).
    for (uint32_t i = 0; i < P; ++i) {
        for (uint32_t j = i; j < P; ++j) {
            const uint32_t d = j - i;
            q.c[i][j] = r[d] - part(d, d, P - 1 - i) - part(d, count - 1 - i, count);
            q.c[j][i] = q.c[i][j];
        }
    }
}

// Least squares over the stretch itself, no window: for each order the predictor that leaves
// the least residual energy where the values are, which a window's taper trades for stability.
// One Cholesky factorisation of C solves every order: its leading rows are the lower orders'.
uint32_t leastSquares(const Normal& q, Fit* fits) {
    // C = L L^T, a ridge of 2^-40 of the diagonal keeping it positive.
    double l[kMaxPredictorOrder][kMaxPredictorOrder] = {}, z[kMaxPredictorOrder];
    uint32_t reached = 0;
    double left = q.energy;
    for (uint32_t i = 0; i < q.order; ++i) {
        double d = q.c[i][i] * (1 + 0x1p-40);
        for (uint32_t k = 0; k < i; ++k) d -= l[i][k] * l[i][k];
        if (!(d > 0)) break;
        l[i][i] = std::sqrt(d);
        for (uint32_t j = i + 1; j < q.order; ++j) {
            double v = q.c[i][j];
            for (uint32_t k = 0; k < i; ++k) v -= l[j][k] * l[i][k];
            l[j][i] = v / l[i][i];
        }
        double t = q.b[i];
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
        f.error = left;
        reached = i + 1;
    }
    return reached;
}

// A quantised predictor and the bits its residual energy promises: half a bit a value for each
// halving of the energy, and its coefficients' bits.
struct Candidate {
    Predictor predictor;
    double bits = 0;
    const double* fitted = nullptr;  // its coefficients before quantising (into a fits array)
};

double promisedBits(const Normal& q, uint32_t count, const Predictor& p) {
    double a[kMaxPredictorOrder];
    const double scale = 1.0 / double(1 << p.shift);
    for (uint32_t i = 0; i < p.order; ++i) a[i] = p.coefficients[i] * scale;
    const double values = count - q.order;
    const double energy = std::max(q.residualEnergy(a, p.order), values * 0x1p-8);
    return 0.5 * values * log2Approx(energy / values) + 8.0 * p.coefficientBytes * p.order;
}

// Every order of a set of fits, quantised, as candidates.
void addFits(const Normal& q, uint32_t count, const Fit* fits, uint32_t reached,
             std::vector<Candidate>& candidates) {
    for (uint32_t order = 1; order <= std::min(reached, q.order); ++order) {
        Candidate c;
        if (!quantise(fits[order - 1].coefficients, order, kMinCoefficientBytes, c.predictor))
            continue;
        c.bits = promisedBits(q, count, c.predictor);
        c.fitted = fits[order - 1].coefficients;
        candidates.push_back(c);
    }
}

// One set of fits for the least squares and one a window: the whole, 2 halves, 3 thirds.
constexpr uint32_t kMostParts = 3;
constexpr size_t kFitSets = 1 + kMostParts * (kMostParts + 1) / 2;

}  // namespace

struct FitBuffers::Held {
    std::vector<double> y, windowed;
    std::vector<Candidate> candidates;
    std::array<std::array<Fit, kMaxPredictorOrder>, kFitSets> fits;
};

FitBuffers::FitBuffers() : held_(std::make_unique<Held>()) {}
FitBuffers::~FitBuffers() = default;

namespace {

void fitPredictors(const uint32_t* values, uint32_t count, const PredictorSearch& search,
                   PredictedStretch& best, PredictedStretch& scratch, FitBuffers::Held& held) {
    // Orders up to half the stretch, so that the least squares have more equations than
    // unknowns and every fit is weighed on the same values.
    const uint32_t P = std::min({search.maxOrder, kMaxPredictorOrder, (count - 1) / 2});
    if (P == 0) return;
    std::vector<double>& y = held.y;
    analysedSignal(values, count, 0, count, y, false);
    Normal q;
    normalEquations(y, P, q);
    std::vector<Candidate>& candidates = held.candidates;
    candidates.clear();
    auto& fits = held.fits;
    if (search.leastSquares)
        addFits(q, count, fits[0].data(), leastSquares(q, fits[0].data()), candidates);
    std::vector<double>& windowed = held.windowed;
    size_t set = 1;
    for (uint32_t parts = 1; parts <= std::min(search.windowParts, kMostParts); ++parts) {
        for (uint32_t part = 0; part < parts; ++part, ++set) {
            const uint32_t first = uint32_t(uint64_t{count} * part / parts);
            const uint32_t length = uint32_t(uint64_t{count} * (part + 1) / parts) - first;
            if (length <= P) continue;
            analysedSignal(values, count, first, length, windowed);
            double r[kMaxPredictorOrder + 1];
            autocorrelation(windowed, P, r);
            addFits(q, count, fits[set].data(), levinson(r, P, fits[set].data()), candidates);
        }
    }
    if (candidates.empty()) return;
    // The fixed orders, already weighed by their residuals, set the bar: a fit is made into
    // residuals only where it promises fewer bits than the best of them.
    double bar = promisedBits(q, count, fixedPredictor(1));
    for (uint32_t order = 2; order <= 3 && order <= P; ++order)
        bar = std::min(bar, promisedBits(q, count, fixedPredictor(order)));
    const auto tries = std::min<size_t>(search.weighed, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(tries),
                      candidates.end(),
                      [](const Candidate& l, const Candidate& r) { return l.bits < r.bits; });
    for (size_t t = 0; t < tries && candidates[t].bits < bar; ++t) {
        const Candidate& c = candidates[t];
        // Wider coefficients where they promise fewer bits: where the narrow ones lose
        // precision (a shift below 14 leaves the largest under 2^13 steps), as a slow, loud
        // tone's do.
        Predictor wide;
        if (search.coefficientBytes > kMinCoefficientBytes && c.predictor.shift < 14 &&
            quantise(c.fitted, c.predictor.order, search.coefficientBytes, wide) &&
            promisedBits(q, count, wide) < c.bits) {
            weigh(values, count, wide, search, best, scratch);
        } else {
            weigh(values, count, c.predictor, search, best, scratch);
        }
    }
}

}  // namespace

void choosePredictor(const uint32_t* values, uint32_t count, const PredictorSearch& search,
                     PredictedStretch& best, PredictedStretch& scratch, FitBuffers& buffers) {
    best.estimate = 0;
    for (uint32_t order = 1; order <= 3; ++order)
        weigh(values, count, fixedPredictor(order), search, best, scratch);
    fitPredictors(values, count, search, best, scratch, buffers.held());
    costRiceCoding(best.residuals.data(), count, best.predictor.order,
                   best.predictor.coefficientBytes, best.coding.partitionBits, best.coding);
}

}  // namespace xelo::file

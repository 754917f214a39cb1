#include "frames/predicted_storage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "format/byte_order.h"
#include "frames/frame_coding.h"
#include "frames/predicted_synthesis.h"

namespace xelo::file {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

uint32_t zigzag(uint32_t e) { return (e << 1) ^ uint32_t(int32_t(e) >> 31); }
uint32_t unzigzag(uint32_t u) { return (u >> 1) ^ (0u - (u & 1)); }

// Values before the predictor's order are predicted by the one before them (0 for the first).
uint32_t warmUp(uint32_t order, uint32_t count) { return order < count ? order : count; }

// The residuals and the synthesis at a fixed order, one function each from a table by the order,
// so that the compiler unrolls the sums and keeps the coefficients in registers.
template <uint32_t kOrder>
void residualsAt(const uint32_t* x, uint32_t count, const Predictor& p, uint32_t* u) {
    for (uint32_t n = kOrder; n < count; ++n)
        u[n] = zigzag(x[n] - prediction(predictionSum<kOrder>(p.coefficients, x + n), p.shift));
}
// The same in 32 bits, for stretches whose sums cannot pass them (|c| summed times the largest
// |x| below 2^31), where each sum is the exact one: the vector units take several values at a
// time, as they cannot with 64-bit products.
template <uint32_t kOrder>
void narrowResidualsAt(const uint32_t* x, uint32_t count, const Predictor& p, uint32_t* u) {
    int32_t c[kOrder > 0 ? kOrder : 1] = {};
    for (uint32_t i = 0; i < kOrder; ++i) c[i] = p.coefficients[i];
    const uint32_t shift = p.shift;
    for (uint32_t n = kOrder; n < count; ++n) {
        int32_t sum = 0;
        for (uint32_t i = 0; i < kOrder; ++i) sum += c[i] * int32_t(x[n - 1 - i]);
        u[n] = zigzag(x[n] - uint32_t(sum >> shift));
    }
}
using ResidualsFunction = void (*)(const uint32_t*, uint32_t, const Predictor&, uint32_t*);
template <uint32_t... kOrders>
constexpr std::array<ResidualsFunction, sizeof...(kOrders)> residualsTable(
    std::integer_sequence<uint32_t, kOrders...>) {
    return {&residualsAt<kOrders>...};
}
template <uint32_t... kOrders>
constexpr std::array<ResidualsFunction, sizeof...(kOrders)> narrowResidualsTable(
    std::integer_sequence<uint32_t, kOrders...>) {
    return {&narrowResidualsAt<kOrders>...};
}
using Orders = std::make_integer_sequence<uint32_t, kMaxPredictorOrder + 1>;
constexpr auto kResiduals = residualsTable(Orders{});
constexpr auto kNarrowResiduals = narrowResidualsTable(Orders{});

constexpr int32_t kFixedCoefficients[4][3] = {{0, 0, 0}, {1, 0, 0}, {2, -1, 0}, {3, -3, 1}};

// Whether a predictor is the fixed one of an order: the writer makes their residuals without
// products, and the running sums of frame_coding.h undo orders 1 and 2 in the vector units.
bool isFixed(const Predictor& p, uint32_t order) {
    return p.order == order && p.shift == 0 &&
           std::equal(p.coefficients, p.coefficients + order, kFixedCoefficients[order]);
}

uint32_t partitionValues(uint32_t count, uint32_t bits, uint64_t partition) {
    const uint64_t first = partition << bits;
    return uint32_t(std::min<uint64_t>(uint64_t{1} << bits, count - first));
}

uint64_t partitionCount(uint32_t count, uint32_t bits) {
    return (uint64_t{count} + (uint64_t{1} << bits) - 1) >> bits;
}

uint64_t fixedBytes(uint32_t order, uint32_t coefficientBytes, uint64_t partitions) {
    return kPredictedCoefficientsOffset + uint64_t{coefficientBytes} * order + partitions +
           kQuotientBytesBytes;
}

// About what a partition of n residuals summing to `sum` costs in bits with parameter k.
uint64_t estimatedBits(uint64_t n, uint64_t sum, uint32_t k) { return n * (k + 1) + (sum >> k); }

uint32_t estimatedParameter(uint64_t n, uint64_t sum) {
    uint32_t k = std::min<uint32_t>(kMaxRiceParameter, uint32_t(std::bit_width(sum / n)));
    while (k > 0 && estimatedBits(n, sum, k - 1) <= estimatedBits(n, sum, k)) --k;
    while (k < kMaxRiceParameter && estimatedBits(n, sum, k + 1) < estimatedBits(n, sum, k)) ++k;
    return k;
}

// The exact bits of a partition: quotients (with their ones), remainders and escapes.
struct PartitionBits {
    uint64_t quotients = 0, remainders = 0, escapes = 0;
    uint64_t total() const { return quotients + remainders + escapes * kEscapeBytes * 8; }
};
PartitionBits exactBits(const uint32_t* u, uint32_t n, uint32_t k) {
    PartitionBits b;
    uint64_t quotients = 0, escapes = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t q = u[i] >> k;
        quotients += std::min(q, kRiceEscape);
        escapes += q >= kRiceEscape;
    }
    b.quotients = quotients + n;
    b.remainders = uint64_t{n} * k;
    b.escapes = escapes;
    return b;
}

// Up to eight bytes from p, little-endian, those past `available` read as zeros.
uint64_t loadPartLe64(const uint8_t* p, uint64_t available) {
    if (available >= 8) return loadLe64(p);
    uint64_t v = 0;
    for (uint64_t i = 0; i < available; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}

// Whether bits [taken, 8 * bytes) of a stream are zero and it has no byte past its last bit.
bool endsAt(const uint8_t* stream, uint64_t bytes, uint64_t taken) {
    if ((taken + 7) / 8 != bytes) return false;
    if (taken % 8 == 0) return true;
    return (stream[bytes - 1] >> (taken % 8)) == 0;
}

}  // namespace

Predictor fixedPredictor(uint32_t order) {
    Predictor p;
    p.order = order;
    std::copy(kFixedCoefficients[order], kFixedCoefficients[order] + order, p.coefficients);
    return p;
}

void predictionResiduals(const uint32_t* values, uint32_t count, const Predictor& predictor,
                         uint32_t* u) {
    const uint32_t warm = warmUp(predictor.order, count);
    for (uint32_t n = 0; n < warm; ++n) u[n] = zigzag(values[n] - (n > 0 ? values[n - 1] : 0));
    // The fixed orders need no products: their sums wrap as the values do.
    const uint32_t* x = values;
    if (isFixed(predictor, 1)) {
        for (uint32_t n = 1; n < count; ++n) u[n] = zigzag(x[n] - x[n - 1]);
    } else if (isFixed(predictor, 2)) {
        for (uint32_t n = 2; n < count; ++n) u[n] = zigzag(x[n] - 2 * x[n - 1] + x[n - 2]);
    } else if (isFixed(predictor, 3)) {
        for (uint32_t n = 3; n < count; ++n)
            u[n] = zigzag(x[n] - 3 * x[n - 1] + 3 * x[n - 2] - x[n - 3]);
    } else {
        uint64_t most = 0, weight = 0;
        for (uint32_t n = 0; n < count; ++n) {
            const auto v = int32_t(values[n]);
            most = std::max<uint64_t>(most, v < 0 ? 0u - uint32_t(v) : uint32_t(v));
        }
        for (uint32_t i = 0; i < predictor.order; ++i)
            weight += uint64_t(std::abs(int64_t{predictor.coefficients[i]}));
        const bool narrow = most < (uint64_t{1} << 31) && weight < (uint64_t{1} << 31) &&
                            most * weight < (uint64_t{1} << 31);
        (narrow ? kNarrowResiduals : kResiduals)[predictor.order](values, count, predictor, u);
    }
}

uint64_t estimateRiceCoding(const uint32_t* u, uint32_t count, uint32_t order, uint32_t minBits,
                            uint32_t maxBits, uint32_t& partitionBits) {
    // The values before the order are predicted from one value or none, so their residuals are
    // large and would pull every estimate up: they are weighed apart, each at about twice its
    // width (a parameter near its partition's, and an escape at the most).
    const uint32_t warm = warmUp(order, count);
    uint64_t warmBits = 0;
    for (uint32_t n = 0; n < warm; ++n)
        warmBits += std::min<uint64_t>(2 * std::bit_width(u[n]) + 1, kRiceEscape + 33);
    // The sums of the finest partitions, merged pairwise for each coarser size.
    std::vector<uint64_t> sums(size_t(partitionCount(count, minBits)));
    for (size_t j = 0; j < sums.size(); ++j) {
        const uint32_t* at = u + (j << minBits);
        const uint32_t n = partitionValues(count, minBits, j);
        uint64_t sum = 0;
        for (uint32_t i = j == 0 ? warm : 0; i < n; ++i) sum += at[i];
        sums[j] = sum;
    }
    partitionBits = minBits;
    uint64_t bestCost = UINT64_MAX;
    for (uint32_t bits = minBits;; ++bits) {
        uint64_t cost = 0;
        for (size_t j = 0; j < sums.size(); ++j) {
            const uint32_t n = partitionValues(count, bits, j);
            cost += 8;
            if (sums[j] > 0 || bits > kMaxZeroPartitionBits)
                cost += estimatedBits(n, sums[j], estimatedParameter(n, sums[j]));
        }
        if (cost < bestCost) {
            bestCost = cost;
            partitionBits = bits;
        }
        if (bits == maxBits || sums.size() == 1) break;
        for (size_t j = 0; j < sums.size(); j += 2)
            sums[j / 2] = sums[j] + (j + 1 < sums.size() ? sums[j + 1] : 0);
        sums.resize((sums.size() + 1) / 2);
    }
    return bestCost + warmBits;
}

void costRiceCoding(const uint32_t* u, uint32_t count, uint32_t order, uint32_t coefficientBytes,
                    uint32_t partitionBits, RiceCoding& coding) {
    const uint64_t partitions = partitionCount(count, partitionBits);
    coding.partitionBits = partitionBits;
    coding.parameters.resize(size_t(partitions));
    PartitionBits total;
    const uint32_t warm = warmUp(order, count);
    for (uint64_t j = 0; j < partitions; ++j) {
        const uint32_t* at = u + (j << partitionBits);
        const uint32_t n = partitionValues(count, partitionBits, j);
        // The stretch's first values, whose residuals are large (their escapes cost less than a
        // parameter large enough for them), are left out of the estimate.
        const uint32_t skipped = j == 0 && warm < n ? warm : 0;
        uint64_t sum = 0, skippedSum = 0;
        for (uint32_t i = 0; i < n; ++i) sum += at[i];
        for (uint32_t i = 0; i < skipped; ++i) skippedSum += at[i];
        if (sum == 0 && partitionBits <= kMaxZeroPartitionBits) {
            coding.parameters[size_t(j)] = kZeroPartition;
            continue;
        }
        // From that estimate, down and then up while each step costs fewer bits.
        uint32_t k = estimatedParameter(n - skipped, std::max<uint64_t>(sum - skippedSum, 1));
        PartitionBits best = exactBits(at, n, k);
        for (int step : {-1, 1}) {
            for (;;) {
                const int next = int(k) + step;
                if (next < 0 || next > int(kMaxRiceParameter)) break;
                const PartitionBits b = exactBits(at, n, uint32_t(next));
                if (b.total() >= best.total()) break;
                best = b;
                k = uint32_t(next);
            }
        }
        coding.parameters[size_t(j)] = uint8_t(k);
        total.quotients += best.quotients;
        total.remainders += best.remainders;
        total.escapes += best.escapes;
    }
    coding.quotientBytes = (total.quotients + 7) / 8;
    coding.bytes = fixedBytes(order, coefficientBytes, partitions) + coding.quotientBytes +
                   (total.remainders + 7) / 8 + total.escapes * kEscapeBytes;
}

void storePredicted(const uint32_t* u, uint32_t count, const Predictor& predictor,
                    const RiceCoding& coding, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    // Eight bytes of room past the end, so that no word's store can pass the buffer even if the
    // costing were wrong; the tests hold every stretch to its costed size.
    out.resize(start + size_t(coding.bytes) + 8, 0);
    uint8_t* p = out.data() + start;
    p[kPredictedShiftOffset] = uint8_t(predictor.shift);
    p[kPredictedPartitionBitsOffset] = uint8_t(coding.partitionBits);
    p[kPredictedCoefficientBytesOffset] = uint8_t(predictor.coefficientBytes);
    uint8_t* at = p + kPredictedCoefficientsOffset;
    for (uint32_t i = 0; i < predictor.order; ++i) {
        const auto c = uint32_t(predictor.coefficients[i]);
        for (uint32_t b = 0; b < predictor.coefficientBytes; ++b) *at++ = uint8_t(c >> (8 * b));
    }
    std::copy(coding.parameters.begin(), coding.parameters.end(), at);
    at += coding.parameters.size();
    storeLe32(at, uint32_t(coding.quotientBytes));
    uint8_t* quotients = at + kQuotientBytesBytes;
    uint8_t* remainders = quotients + coding.quotientBytes;

    // Both streams written a 64-bit word at a time: bits gather in `pending` and a whole word's
    // worth is stored when it fills.
    struct Stream {
        uint8_t* p;
        uint64_t pending = 0;
        uint32_t used = 0;
        void put(uint64_t value, uint32_t bits) {  // bits <= 32
            pending |= value << used;
            used += bits;
            if (used >= 64) {
                storeLe64(p, pending);
                p += 8;
                used -= 64;
                pending = used > 0 ? value >> (bits - used) : 0;
            }
        }
        void finish() {  // the last bytes alone: the remainders follow the quotients
            for (uint32_t b = 0; b < used; b += 8, pending >>= 8) *p++ = uint8_t(pending);
        }
    };
    Stream q{quotients}, r{remainders};
    std::vector<uint32_t> escapes;
    for (size_t j = 0; j < coding.parameters.size(); ++j) {
        const uint32_t k = coding.parameters[j];
        if (k == kZeroPartition) continue;
        const uint32_t* v = u + (j << coding.partitionBits);
        const uint32_t n = partitionValues(count, coding.partitionBits, j);
        const uint64_t mask = (uint64_t{1} << k) - 1;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t high = v[i] >> k;
            if (high >= kRiceEscape) [[unlikely]] {
                escapes.push_back(high);
                high = kRiceEscape;
            }
            q.put(uint64_t{1} << high, high + 1);
            if (k > 0) r.put(v[i] & mask, k);
        }
    }
    q.finish();
    r.finish();
    uint8_t* e = r.p;
    for (uint32_t high : escapes) {
        storeLe32(e, high);
        e += kEscapeBytes;
    }
    out.resize(size_t(e - out.data()));
}

std::string readPredictor(const uint8_t* bytes, uint32_t size, uint32_t order, Predictor& predictor,
                          uint32_t& partitionBits) {
    if (order > kMaxPredictorOrder)
        return "predictor order " + number(order) + ", above the highest, " +
               number(kMaxPredictorOrder);
    if (size < kPredictedCoefficientsOffset)
        return "a predicted stretch of " + number(size) + " bytes, shorter than its fields";
    predictor.order = order;
    predictor.shift = bytes[kPredictedShiftOffset];
    if (predictor.shift > kMaxPredictorShift)
        return "predictor shift " + number(predictor.shift) + ", above the highest, " +
               number(kMaxPredictorShift);
    partitionBits = bytes[kPredictedPartitionBitsOffset];
    if (partitionBits < kMinPartitionBits || partitionBits > kMaxPartitionBits)
        return "partitions of 2^" + number(partitionBits) + " residuals, outside 2^" +
               number(kMinPartitionBits) + "..2^" + number(kMaxPartitionBits);
    const uint32_t width = bytes[kPredictedCoefficientBytesOffset];
    if (width < kMinCoefficientBytes || width > kMaxCoefficientBytes)
        return "coefficients of " + number(width) + " bytes, outside " +
               number(kMinCoefficientBytes) + ".." + number(kMaxCoefficientBytes);
    predictor.coefficientBytes = width;
    if (size < kPredictedCoefficientsOffset + uint64_t{width} * order)
        return "a predicted stretch of " + number(size) + " bytes, shorter than its order " +
               number(order) + " predictor";
    const uint8_t* at = bytes + kPredictedCoefficientsOffset;
    for (uint32_t i = 0; i < order; ++i, at += width) {
        uint32_t c = 0;
        for (uint32_t b = 0; b < width; ++b) c |= uint32_t{at[b]} << (8 * b);
        const uint32_t unused = 32 - 8 * width;  // the sign moved to the top and back
        predictor.coefficients[i] = int32_t(c << unused) >> unused;
    }
    return "";
}

std::string loadPredicted(const uint8_t* bytes, uint32_t size, uint32_t count, uint32_t order,
                          uint32_t* out, Unsynthesised* left) {
    Predictor predictor;
    uint32_t partitionBits = 0;
    std::string fault = readPredictor(bytes, size, order, predictor, partitionBits);
    if (!fault.empty()) return fault;

    // Every length is found from fields already checked, and each against the bytes left.
    const uint64_t partitions = partitionCount(count, partitionBits);
    const uint64_t fixed = fixedBytes(order, predictor.coefficientBytes, partitions);
    if (fixed > size)
        return "a predicted stretch of " + number(size) + " bytes, shorter than its " +
               number(partitions) + " partitions' fields";
    const uint8_t* parameters = bytes + fixed - partitions - kQuotientBytesBytes;
    uint64_t remainderBits = 0;
    uint32_t coded = 0;  // residuals outside partitions of zeros
    for (uint64_t j = 0; j < partitions; ++j) {
        if (parameters[j] == kZeroPartition) {
            if (partitionBits > kMaxZeroPartitionBits)
                return "partition " + number(j) + " of zeros in partitions of 2^" +
                       number(partitionBits) + ", above 2^" + number(kMaxZeroPartitionBits);
            continue;
        }
        if (parameters[j] > kMaxRiceParameter)
            return "partition " + number(j) + ": Rice parameter " + number(parameters[j]) +
                   ", above the highest, " + number(kMaxRiceParameter);
        const uint32_t values = partitionValues(count, partitionBits, j);
        remainderBits += uint64_t{parameters[j]} * values;
        coded += values;
    }
    const uint64_t quotientBytes = loadLe32(bytes + fixed - kQuotientBytesBytes);
    const uint64_t remainderBytes = (remainderBits + 7) / 8;
    if (quotientBytes + remainderBytes > size - fixed)
        return "its quotients and remainders (" + number(quotientBytes + remainderBytes) +
               " bytes) run past its " + number(size - fixed) + " bytes";
    const uint64_t escapeBytes = size - fixed - quotientBytes - remainderBytes;
    if (escapeBytes % kEscapeBytes != 0)
        return number(escapeBytes) + " bytes after its remainders, not whole escapes";
    const uint8_t* quotientStream = bytes + fixed;
    const uint8_t* remainderStream = quotientStream + quotientBytes;
    const uint8_t* escapes = remainderStream + remainderBytes;
    const uint64_t escapeCount = escapeBytes / kEscapeBytes;

    // The quotients, from the positions of their ones: each is the zeros since the one before.
    // While 64 or more are to come, a word's ones are all the stretch's, taken without counting.
    uint32_t n = 0;
    uint64_t last = ~uint64_t{0};  // the previous one's bit, -1 before the first
    uint64_t longest = 0;
    for (uint64_t at = 0; at < quotientBytes && n < coded; at += 8) {
        uint64_t word = loadPartLe64(quotientStream + at, quotientBytes - at);
        const uint64_t base = at * 8;
        // Two loops, not one with a flag: the one without the count's test is the hot path, and
        // measured 5% faster kept apart.
        if (coded - n < 64) {  // the word may hold ones past the last quotient
            for (; word != 0 && n < coded; word &= word - 1) {
                const uint64_t one = base + uint64_t(std::countr_zero(word));
                longest = std::max(longest, one - last - 1);
                out[n++] = uint32_t(one - last - 1);
                last = one;
            }
            continue;
        }
        for (; word != 0; word &= word - 1) {
            const uint64_t one = base + uint64_t(std::countr_zero(word));
            longest = std::max(longest, one - last - 1);
            out[n++] = uint32_t(one - last - 1);
            last = one;
        }
    }
    if (longest > kRiceEscape) return "a quotient longer than the escape's";
    if (n < coded)
        return "its quotients end after " + number(n) + " of its " + number(coded) + " residuals";
    if (!endsAt(quotientStream, quotientBytes, last + 1)) return "bytes after its last quotient";
    // The quotients moved to their partitions, the last first, and the partitions of zeros
    // filled.
    if (coded < count) {
        uint32_t end = coded;
        for (uint64_t j = partitions; j-- > 0;) {
            uint32_t* at = out + (j << partitionBits);
            const uint32_t values = partitionValues(count, partitionBits, j);
            if (parameters[j] == kZeroPartition) {
                std::fill(at, at + values, 0u);
            } else {
                end -= values;
                std::memmove(at, out + end, sizeof(uint32_t) * values);
            }
        }
    }

    // Escaped residuals take their high bits from the escapes, which must be as many.
    uint64_t escaped = 0;
    if (longest == kRiceEscape) {
        const uint8_t* escape = escapes;
        for (uint32_t i = 0; i < count; ++i) {
            if (out[i] != kRiceEscape) continue;
            if (++escaped > escapeCount) break;
            out[i] = loadLe32(escape);
            escape += kEscapeBytes;
        }
    }
    if (escaped != escapeCount)
        return (escaped > escapeCount ? "more" : "fewer") +
               std::string(" escaped residuals than its bytes hold (") + number(escapeCount) + ")";

    // Each residual from its high bits and its remainder. Every partition but the last holds a
    // multiple of 8 values, so each one's remainders start on a byte and unpack as packed
    // values do, a run of kRun at a time.
    constexpr uint32_t kRun = 256;
    uint32_t lows[kRun];
    uint64_t bit = 0;
    for (uint64_t j = 0; j < partitions; ++j) {
        const uint32_t k = parameters[j];
        if (k == kZeroPartition) continue;
        uint32_t* at = out + (j << partitionBits);
        const uint32_t values = partitionValues(count, partitionBits, j);
        for (uint32_t first = 0; first < values; first += kRun) {
            const uint32_t run = std::min(kRun, values - first);
            uint32_t* u = at + first;
            if (k == 0) {
                for (uint32_t i = 0; i < run; ++i) u[i] = unzigzag(u[i]);
                continue;
            }
            unpackValues(remainderStream + bit / 8, run, 0, k, lows);
            bit += uint64_t{run} * k;
            for (uint32_t i = 0; i < run; ++i) u[i] = unzigzag((u[i] << k) | lows[i]);
        }
    }
    if (!endsAt(remainderStream, remainderBytes, bit)) return "bytes after its last remainder";

    // The values: the first from nothing, the next up to the order from the one before, the
    // rest from the predictor.
    const uint32_t warm = warmUp(order, count);
    if (isFixed(predictor, 1)) {
        undoDifferences(out, count, 1);
    } else if (isFixed(predictor, 2) && count > 1) {
        // x = D^-1 of y, whose values after the first are a running sum of the residuals.
        undoDifferences(out + 1, count - 1, 1);
        undoDifferences(out, count, 1);
    } else {
        for (uint32_t w = 1; w < warm; ++w) out[w] += out[w - 1];
        if (left == nullptr) {
            synthesiseFrom(out, order, count, predictor);
        } else if (order < count) {
            *left = Unsynthesised{out, count, predictor};
        }
    }
    return "";
}

}  // namespace xelo::file

// The predicted storage (file_format.h, "Predicted") held to a reference decoder written here from
// the format's words alone, a bit at a time and in the plainest arithmetic: every stretch the
// library stores, over a corpus of signals, predictors and partitions, must decode to its values
// through both, at the size the writer costed. Damaged and hostile fields must be refused in
// words, never read outside the stretch's bytes (the sanitizers watch), never loop past them.
#include "frames/predicted_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "format/file_format.h"
#include "frames/coding_levels.h"
#include "frames/predicted_synthesis.h"
#include "frames/predictor_fit.h"

namespace xelo::test {
namespace {

using Values = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

// ---- the reference: the format's words, taken one at a time

struct BitReader {
    const Bytes& bytes;
    uint64_t at, end;  // bit positions
    std::optional<uint32_t> bit() {
        if (at >= end) return std::nullopt;
        const uint32_t b = (bytes[at / 8] >> (at % 8)) & 1;
        ++at;
        return b;
    }
};

std::optional<Values> referenceDecode(const Bytes& s, uint32_t count, uint32_t order) {
    auto byteAt = [&](uint64_t i) -> std::optional<uint32_t> {
        if (i >= s.size()) return std::nullopt;
        return s[i];
    };
    auto le = [&](uint64_t i, int n) -> std::optional<uint64_t> {
        uint64_t v = 0;
        for (int b = 0; b < n; ++b) {
            auto x = byteAt(i + uint64_t(b));
            if (!x) return std::nullopt;
            v |= uint64_t{*x} << (8 * b);
        }
        return v;
    };
    if (order > 32) return std::nullopt;
    auto shift = byteAt(0), r = byteAt(1), width = byteAt(2);
    if (!shift || !r || !width || *shift > 22 || *r < 4 || *r > 16 || *width < 2 || *width > 3)
        return std::nullopt;
    std::vector<int64_t> c(order);
    for (uint32_t i = 0; i < order; ++i) {
        auto v = le(3 + *width * i, int(*width));
        if (!v) return std::nullopt;
        const int64_t half = int64_t{1} << (8 * *width - 1);
        c[i] = int64_t(*v) >= half ? int64_t(*v) - 2 * half : int64_t(*v);
    }
    const uint64_t partitionSize = uint64_t{1} << *r;
    const uint64_t m = (count + partitionSize - 1) / partitionSize;
    uint64_t at = 3 + uint64_t{*width} * order;
    std::vector<uint32_t> k(m);
    for (uint64_t j = 0; j < m; ++j) {
        auto v = byteAt(at + j);
        if (!v || (*v > 31 && *v != 255) || (*v == 255 && *r > 6)) return std::nullopt;
        k[j] = *v;
    }
    at += m;
    auto u32 = le(at, 4);
    if (!u32) return std::nullopt;
    const uint64_t quotientBytes = *u32;
    at += 4;
    uint64_t remainderBits = 0;
    for (uint64_t j = 0; j < m; ++j) {
        if (k[j] != 255)
            remainderBits += k[j] * std::min<uint64_t>(partitionSize, count - j * partitionSize);
    }
    const uint64_t remainderAt = at + quotientBytes,
                   escapeAt = remainderAt + (remainderBits + 7) / 8;
    if (escapeAt > s.size()) return std::nullopt;
    BitReader quotients{s, at * 8, remainderAt * 8}, remainders{s, remainderAt * 8, escapeAt * 8};
    uint64_t escape = escapeAt;
    std::vector<int64_t> e(count);
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t kn = k[n / partitionSize];
        if (kn == 255) {  // a partition of zeros
            e[n] = 0;
            continue;
        }
        uint64_t q = 0;
        for (;;) {
            auto b = quotients.bit();
            if (!b) return std::nullopt;
            if (*b == 1) break;
            if (++q > 24) return std::nullopt;
        }
        uint64_t low = 0;
        for (uint32_t b = 0; b < kn; ++b) {
            auto x = remainders.bit();
            if (!x) return std::nullopt;
            low |= uint64_t{*x} << b;
        }
        if (q == 24) {
            auto v = le(escape, 4);
            if (!v) return std::nullopt;
            q = *v;
            escape += 4;
        }
        const uint64_t u = ((q << kn) | low) % (uint64_t{1} << 32);
        e[n] = (u % 2 == 0) ? int64_t(u / 2) : -int64_t(u / 2) - 1;
    }
    // Every byte is used: quotients to their last one's byte, remainders, escapes; the bits
    // after the last of each are zeros.
    if ((quotients.at + 7) / 8 * 8 != quotients.end || escape != s.size()) return std::nullopt;
    for (BitReader* rest : {&quotients, &remainders}) {
        while (rest->at < rest->end)
            if (*rest->bit() != 0) return std::nullopt;
    }
    Values x(count);
    auto asSigned = [](uint32_t v) { return int64_t(int32_t(v)); };
    for (uint32_t n = 0; n < count; ++n) {
        int64_t pred = 0;
        if (n < order) {
            pred = n == 0 ? 0 : asSigned(x[n - 1]);
        } else {
            int64_t sum = 0;
            for (uint32_t i = 0; i < order; ++i) sum += c[i] * asSigned(x[n - 1 - i]);
            pred = sum >= 0 ? sum >> *shift : -((-sum + (int64_t{1} << *shift) - 1) >> *shift);
        }
        x[n] = uint32_t(uint64_t(pred + e[n]));
    }
    return x;
}

// ---- the corpus

Values signal(int kind, uint32_t count, std::mt19937& rng) {
    Values v(count);
    std::uniform_int_distribution<uint32_t> any;
    std::normal_distribution<double> noise(0, 1);
    double phase = 0;
    int64_t walk = int32_t(any(rng));
    for (uint32_t n = 0; n < count; ++n) {
        switch (kind) {
            case 0: v[n] = 0; break;  // silence
            case 1: v[n] = (n / 37) % 2 ? uint32_t(INT32_MAX) : uint32_t(INT32_MIN); break;
            case 2: v[n] = any(rng); break;  // any bits
            case 3:                          // a tone
                phase += 0.01 + 0.001 * (n % 7);
                v[n] = uint32_t(int32_t(std::lround(20000 * std::sin(phase) + 30 * noise(rng))));
                break;
            case 4:  // a walk
                walk += int64_t(std::lround(300 * noise(rng)));
                v[n] = uint32_t(walk);
                break;
            default:  // spikes
                v[n] = n % 101 == 0 ? any(rng) : uint32_t(int32_t(std::lround(8 * noise(rng))));
        }
    }
    return v;
}

file::Predictor randomPredictor(std::mt19937& rng) {
    file::Predictor p;
    p.order = std::uniform_int_distribution<uint32_t>(0, file::kMaxPredictorOrder)(rng);
    p.shift = std::uniform_int_distribution<uint32_t>(0, file::kMaxPredictorShift)(rng);
    p.coefficientBytes = std::uniform_int_distribution<uint32_t>(2, 3)(rng);
    const int full = (1 << (8 * p.coefficientBytes - 1)) - 1;
    // The widest coefficients, or ones about as large as the shift makes 1.
    const int most = std::uniform_int_distribution<int>(0, 2)(rng) == 0
                         ? full
                         : std::min(full, 1 << std::min(p.shift + 1, 23u));
    std::uniform_int_distribution<int> c(-most - (most == full), most);
    for (uint32_t i = 0; i < p.order; ++i) p.coefficients[i] = c(rng);
    return p;
}

Bytes stored(const Values& v, const file::Predictor& p, uint32_t partitionBits, uint64_t& costed) {
    Values u(v.size());
    file::predictionResiduals(v.data(), uint32_t(v.size()), p, u.data());
    file::RiceCoding coding;
    file::costRiceCoding(u.data(), uint32_t(v.size()), p.order, p.coefficientBytes, partitionBits,
                         coding);
    costed = coding.bytes;
    Bytes out;
    file::storePredicted(u.data(), uint32_t(v.size()), p, coding, out);
    return out;
}

TEST(PredictedStorage, EveryStretchOfTheCorpusDecodesThroughTheReferenceAndTheLibrary) {
    std::mt19937 rng(2027);
    const uint32_t counts[] = {1, 2, 3, 16, 17, 33, 255, 256, 257, 4096, 5000};
    for (int kind = 0; kind < 6; ++kind) {
        for (uint32_t count : counts) {
            for (int trial = 0; trial < 10; ++trial) {
                const Values v = signal(kind, count, rng);
                const file::Predictor p = randomPredictor(rng);
                const uint32_t bits = std::uniform_int_distribution<uint32_t>(
                    file::kMinPartitionBits, file::kMaxPartitionBits)(rng);
                uint64_t costed = 0;
                const Bytes s = stored(v, p, bits, costed);
                SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(count) +
                             " values, order " + std::to_string(p.order) + " shift " +
                             std::to_string(p.shift) + ", partitions 2^" + std::to_string(bits));
                EXPECT_EQ(s.size(), costed);
                EXPECT_EQ(referenceDecode(s, count, p.order), v);
                Values back(count);
                EXPECT_EQ(
                    file::loadPredicted(s.data(), uint32_t(s.size()), count, p.order, back.data()),
                    "");
                EXPECT_EQ(back, v);
            }
        }
    }
}

// And the stretches the writer makes itself, at every level's search, on the same signals.
TEST(PredictedStorage, EveryLevelsChoiceDecodesThroughTheReference) {
    std::mt19937 rng(2028);
    // One set of buffers for every stretch, as a writer keeps them: what one fit left in them
    // must not reach the next.
    file::FitBuffers buffers;
    for (uint32_t level = 1; level <= file::kMaxLevel; ++level) {
        for (int kind = 0; kind < 6; ++kind) {
            for (uint32_t count : {1u, 2u, 40u, 700u, 4096u}) {
                const Values v = signal(kind, count, rng);
                file::PredictedStretch best, scratch;
                file::choosePredictor(v.data(), count, file::kCodingLevels[level].search, best,
                                      scratch, buffers);
                Bytes s;
                file::storePredicted(best.residuals.data(), count, best.predictor, best.coding, s);
                SCOPED_TRACE("level " + std::to_string(level) + ", kind " + std::to_string(kind) +
                             ", " + std::to_string(count) + " values");
                EXPECT_EQ(s.size(), best.coding.bytes);
                EXPECT_EQ(referenceDecode(s, count, best.predictor.order), v);
            }
        }
    }
}

TEST(PredictedStorage, TheWritersChoiceDecodesAndBeatsTheFixedOrdersOnATone) {
    std::mt19937 rng(7);
    const Values tone = signal(3, 4096, rng);
    file::PredictorSearch search;
    file::PredictedStretch best, scratch;
    file::FitBuffers buffers;
    file::choosePredictor(tone.data(), uint32_t(tone.size()), search, best, scratch, buffers);
    Bytes s;
    file::storePredicted(best.residuals.data(), uint32_t(tone.size()), best.predictor, best.coding,
                         s);
    EXPECT_EQ(s.size(), best.coding.bytes);
    EXPECT_GT(best.predictor.order, 3u);  // a fit, not a fixed order
    EXPECT_EQ(referenceDecode(s, 4096, best.predictor.order), tone);
    // The fixed order 2 the writer also weighed stores the tone larger.
    file::Predictor second;
    second.order = 2;
    second.coefficients[0] = 2;
    second.coefficients[1] = -1;
    uint64_t costed = 0;
    EXPECT_LT(s.size(), stored(tone, second, best.coding.partitionBits, costed).size());
}

// A stretch whose every field is in use: an order-4 predictor, 3 partitions of 16, the first
// of zeros, escapes.
struct Sample {
    Values values;
    Bytes bytes;
    uint32_t order = 4;
};
Sample sample() {
    std::mt19937 rng(11);
    Sample s;
    s.values = signal(5, 40, rng);
    std::fill(s.values.begin(), s.values.begin() + 16, 0u);  // a partition of zeros
    s.values[20] = uint32_t(INT32_MIN);
    file::Predictor p;
    p.order = s.order;
    p.shift = 2;
    const int32_t c[] = {6, -3, 1, 0};
    std::copy(c, c + 4, p.coefficients);
    uint64_t costed = 0;
    s.bytes = stored(s.values, p, 4, costed);
    EXPECT_EQ(s.bytes[3 + 2 * 4], file::kZeroPartition);
    return s;
}

TEST(PredictedStorage, HostileFieldsAreRefusedInWords) {
    const Sample s = sample();
    const size_t params = 3 + 2 * s.order, quotientBytes = params + 3;
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        const char* words;
    };
    const Case cases[] = {
        {"a shift past the highest", 0, 23, "predictor shift 23, above the highest, 22"},
        {"coefficients of 1 byte", 2, 1, "coefficients of 1 bytes, outside 2..3"},
        {"coefficients of 4 bytes", 2, 4, "coefficients of 4 bytes, outside 2..3"},
        {"partitions too small", 1, 3, "partitions of 2^3 residuals, outside 2^4..2^16"},
        {"partitions too large", 1, 17, "partitions of 2^17 residuals"},
        {"a Rice parameter past 31", params + 1, 32, "partition 1: Rice parameter 32"},
        {"zeros in partitions too large", 1, 7, "partition 0 of zeros in partitions of 2^7"},
        {"quotients claiming every byte", quotientBytes + 3, 0x7F, "run past its"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = s.bytes;
        b[c.at] = c.value;
        Values out(s.values.size());
        const std::string fault = file::loadPredicted(
            b.data(), uint32_t(b.size()), uint32_t(s.values.size()), s.order, out.data());
        EXPECT_NE(fault.find(c.words), std::string::npos) << fault;
        EXPECT_EQ(referenceDecode(b, uint32_t(s.values.size()), s.order), std::nullopt);
    }
    Values out(s.values.size());
    EXPECT_NE(file::loadPredicted(s.bytes.data(), uint32_t(s.bytes.size()),
                                  uint32_t(s.values.size()), 33, out.data())
                  .find("predictor order 33"),
              std::string::npos);
    // Cut short anywhere, and one byte too many: refused, each.
    for (size_t size = 0; size <= s.bytes.size() + 1; ++size) {
        if (size == s.bytes.size()) continue;
        Bytes b = s.bytes;
        b.resize(size, 0);
        EXPECT_NE(file::loadPredicted(b.data(), uint32_t(b.size()), uint32_t(s.values.size()),
                                      s.order, out.data()),
                  "")
            << size << " bytes";
    }
}

// Every single-bit change is either refused or decodes to what the reference decodes, so no
// bit can make the library read what the format does not say; the values check of the frame
// then tells a changed value from the written one.
TEST(PredictedStorage, EveryFlippedBitIsRefusedOrReadAsTheReferenceReadsIt) {
    const Sample s = sample();
    const auto count = uint32_t(s.values.size());
    for (size_t bit = 0; bit < s.bytes.size() * 8; ++bit) {
        Bytes b = s.bytes;
        b[bit / 8] ^= uint8_t(1u << (bit % 8));
        Values out(count);
        const std::string fault =
            file::loadPredicted(b.data(), uint32_t(b.size()), count, s.order, out.data());
        const std::optional<Values> reference = referenceDecode(b, count, s.order);
        SCOPED_TRACE("bit " + std::to_string(bit) + ": " + fault);
        EXPECT_EQ(fault.empty(), reference.has_value());
        if (fault.empty() && reference) {
            EXPECT_EQ(out, *reference);
        }
    }
}

// Stretches finished side by side by every form as plain arithmetic finishes each alone: groups
// of one to nine (fewer than the lanes, as many, more), orders 0 to 32 mixed in a group, lengths
// below, at and past the orders, shifts to the largest, coefficients at their widest and values
// anywhere in 32 bits (the sums' 64 bits all used) as well as the small ones of a recording.
TEST(PredictedStorage, EverySynthesisFormFinishesStretchesAsPlainArithmetic) {
    std::mt19937 rng(44);
    for (const file::CodingForm& form : file::codingForms()) {
        if (!form.available()) continue;
        SCOPED_TRACE(form.name);
        for (int round = 0; round < 300; ++round) {
            const size_t n = 1 + rng() % 9;
            std::vector<Values> got(n), want(n);
            std::vector<file::Unsynthesised> stretches(n);
            for (size_t k = 0; k < n; ++k) {
                file::Predictor& p = stretches[k].predictor;
                p.order = uint32_t(rng() % (file::kMaxPredictorOrder + 1));
                p.shift = uint32_t(rng() % (file::kMaxPredictorShift + 1));
                const bool wide = rng() % 2 == 0;
                const int32_t top = wide ? (1 << 23) - 1 : 300;
                for (uint32_t i = 0; i < p.order; ++i)
                    p.coefficients[i] = int32_t(rng() % uint32_t(2 * top + 1)) - top;
                const uint32_t lengths[] = {0,   1, p.order, p.order + 1, uint32_t(rng() % 300),
                                            4099};
                const uint32_t count = lengths[rng() % 6];
                Values& x = got[k];
                x.resize(count);
                for (uint32_t& v : x) v = wide ? uint32_t(rng()) : uint32_t(rng() % 2001) - 1000;
                // The plain arithmetic: floor(sum / 2^shift) as the format says (an arithmetic
                // shift of a signed value, which C++ defines as that floor).
                want[k] = x;
                for (uint32_t m = p.order; m < count; ++m) {
                    int64_t sum = 0;
                    for (uint32_t i = 0; i < p.order; ++i)
                        sum += int64_t{p.coefficients[i]} * int32_t(want[k][m - 1 - i]);
                    want[k][m] += uint32_t(uint64_t(sum >> p.shift));
                }
                stretches[k].values = x.data();
                stretches[k].count = count;
            }
            file::synthesise(stretches.data(), n, form);
            for (size_t k = 0; k < n; ++k) {
                SCOPED_TRACE("round " + std::to_string(round) + ", stretch " + std::to_string(k) +
                             " of " + std::to_string(n) + ", order " +
                             std::to_string(stretches[k].predictor.order) + ", " +
                             std::to_string(got[k].size()) + " values");
                EXPECT_EQ(got[k], want[k]);
            }
        }
    }
}

}  // namespace
}  // namespace xelo::test

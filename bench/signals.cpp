#include "signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>

namespace bench {

namespace {

std::vector<int32_t> walk(size_t count, uint32_t seed, int maxStep) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> step(-maxStep, maxStep);
    std::vector<int32_t> v(count);
    int32_t x = 0;
    for (auto& e : v) e = x += step(rng);
    return v;
}

}  // namespace

// A slow swing with noise: every step below 16.
Signal smoothSignal(size_t count) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> noise(-3, 3);
    std::vector<int32_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i] = int32_t(std::lround(50000.0 * std::sin(double(i) * 2e-4))) + noise(rng);
    }
    return {"smooth", std::move(v)};
}

std::vector<Signal> generatedSignals(size_t count) {
    std::vector<Signal> out;
    out.push_back(smoothSignal(count));
    out.push_back({"walk100", walk(count, 2, 100)});

    std::mt19937 rng(3);
    // Microsecond stamps of a 4 kHz sampler with a jittery clock.
    std::uniform_int_distribution<int> jitter(-8, 8);
    std::vector<int32_t> stamps(count);
    int32_t t = 1000000000;
    for (auto& e : stamps) e = t += 250 + jitter(rng);
    out.push_back({"timestamps", std::move(stamps)});

    // Microsecond stamps of a 1 kHz clock: steps of 1000 +- 12 straddle the edge between classes
    // 5 and 6 (at 1008), one step in five of class 6, at random, as such a clock's are. The
    // count wraps past 2^31 as a 32-bit stamp does after 36 minutes. Their own generator, so
    // that the signals after them stay the values they were.
    std::mt19937 rng1k(6);
    std::uniform_int_distribution<uint32_t> jitter1k(988, 1012);
    std::vector<int32_t> stamps1k(count);
    uint32_t t1k = 1000000000;
    for (auto& e : stamps1k) e = int32_t(t1k += jitter1k(rng1k));
    out.push_back({"timestamps1k", std::move(stamps1k)});

    std::uniform_int_distribution<int> noise16(-32768, 32767);
    std::vector<int32_t> noise(count);
    for (auto& e : noise) e = noise16(rng);
    out.push_back({"noise16", std::move(noise)});

    std::vector<int32_t> full(count);
    for (auto& e : full) e = int32_t(uint32_t(rng()));
    out.push_back({"random32", std::move(full)});
    return out;
}

Signal noisyPair(const std::vector<int32_t>& source) {
    // Each microphone's own noise, Gaussian with sigma 2 LSB: about -84 dBFS against a 16-bit
    // full scale, the noise floor of a typical 16-bit recording. What the two channels share is
    // the source; what they do not is this noise, which no pairing can take away. The seeds are
    // fixed (the draws are the standard library's, so they hold for one library).
    constexpr double kNoiseSigma = 2.0;
    struct Microphone {
        std::mt19937 rng;
        std::normal_distribution<double> noise{0.0, kNoiseSigma};
        int32_t hear(int32_t s) {
            return int32_t(
                std::clamp<long>(std::lround(double(s) + noise(rng)), INT16_MIN, INT16_MAX));
        }
    };
    Microphone left{std::mt19937(11)}, right{std::mt19937(12)};
    std::vector<int32_t> v(2 * source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        v[2 * i] = left.hear(source[i]);
        v[2 * i + 1] = right.hear(source[i]);
    }
    return {"pair", std::move(v)};
}

bool readSignalFile(const std::string& path, Signal& out, std::string& error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    auto bytes = size_t(in.tellg());
    if (bytes % 4 != 0 || bytes == 0) {
        error = path + ": size is not a positive multiple of 4 bytes";
        return false;
    }
    std::vector<uint8_t> raw(bytes);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(bytes));
    out.values.resize(bytes / 4);
    for (size_t i = 0; i < out.values.size(); ++i) {
        const uint8_t* p = &raw[4 * i];
        out.values[i] = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
    }
    auto slash = path.find_last_of('/');
    out.name = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

}  // namespace bench

#include "class_mixes.h"

#include <random>
#include <string>

namespace bench {

namespace {

// The magnitudes class k holds: 2^(k+4) of them from 16 * (2^k - 1).
constexpr uint32_t classBase(int k) { return 16 * ((1u << k) - 1); }

// Steps of classes first to last; escapes (a value no class reaches from the one before) in
// escapePercent of the places.
Signal mix(size_t count, int first, int last, int escapePercent, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(first, last);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<int32_t> v(count);
    uint32_t x = 0;
    for (auto& e : v) {
        if (percent(rng) < escapePercent) {
            x += 2032 + uint32_t(rng()) % (0xFFFFFFFFu - 2 * 2032);  // |step| over 2031
        } else {
            int k = pick(rng);
            uint32_t m = classBase(k) + uint32_t(rng()) % (1u << (k + 4));
            x += rng() & 1 ? 0u - m : m;
        }
        e = int32_t(x);
    }
    std::string name = first == last
                           ? "class " + std::to_string(first)
                           : "classes " + std::to_string(first) + "-" + std::to_string(last);
    if (escapePercent > 0) name += ", " + std::to_string(escapePercent) + "% escapes";
    return {name, std::move(v)};
}

}  // namespace

std::vector<Signal> classMixes(size_t count) {
    std::vector<Signal> out;
    uint32_t seed = 100;
    for (int k = 0; k <= 6; ++k) out.push_back(mix(count, k, k, 0, seed++));
    for (int k = 0; k < 6; ++k) out.push_back(mix(count, k, k + 1, 0, seed++));
    out.push_back(mix(count, 0, 6, 0, seed++));
    out.push_back(mix(count, 0, 6, 1, seed++));
    out.push_back(mix(count, 0, 6, 12, seed++));
    return out;
}

}  // namespace bench

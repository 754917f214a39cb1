// A frame holds its channels apart (planar: channel after channel, `values` each), and callers
// take and give them interleaved (a sample's channels side by side). The two conversions,
// written once: channel by channel, so that each loop runs over one plain stretch.
#pragma once

#include <cstdint>
#include <cstring>

namespace xelo::file {

// Values [from, to) of each of `channels` planar channels of `values` into out, interleaved
// ((to - from) * channels values). One channel is a copy.
inline void interleave(const uint32_t* planar, uint32_t values, uint32_t channels, uint64_t from,
                       uint64_t to, uint32_t* out) {
    if (channels == 1) {
        std::memcpy(out, planar + from, size_t(to - from) * sizeof(uint32_t));
        return;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t* in = planar + size_t{c} * values;
        for (uint64_t k = from; k < to; ++k) out[(k - from) * channels + c] = in[k];
    }
}

// `values` samples of `channels` interleaved channels into out, channel after channel.
inline void deinterleave(const uint32_t* interleaved, uint32_t values, uint32_t channels,
                         uint32_t* out) {
    for (uint32_t c = 0; c < channels; ++c) {
        uint32_t* to = out + size_t{values} * c;
        const uint32_t* from = interleaved + c;
        for (uint32_t i = 0; i < values; ++i) to[i] = from[size_t{i} * channels];
    }
}

}  // namespace xelo::file

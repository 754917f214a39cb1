// A stretch's least and greatest value, as the file's kind orders them: what the index keeps for
// each frame's channels, and what an overview takes of the frames it decodes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xelo::file {

struct Extremes {
    uint32_t least = 0, greatest = 0;  // the values as stored: signed ones as their 32 bits
};

// Signed values ordered as unsigned ones once their sign bit is flipped: one loop for both
// kinds, which the compiler vectorises.
inline uint32_t orderKey(uint32_t v, bool isSigned) { return isSigned ? v ^ 0x80000000u : v; }

// Of values[0], values[stride], ... (count >= 1 of them).
inline Extremes extremesOf(const uint32_t* values, size_t count, bool isSigned, size_t stride = 1) {
    const uint32_t flip = isSigned ? 0x80000000u : 0;
    uint32_t least = UINT32_MAX, greatest = 0;
    if (stride == 1) {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t k = values[i] ^ flip;
            least = k < least ? k : least;
            greatest = k > greatest ? k : greatest;
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t k = values[i * stride] ^ flip;
            least = k < least ? k : least;
            greatest = k > greatest ? k : greatest;
        }
    }
    return Extremes{least ^ flip, greatest ^ flip};
}

// Each channel's of a frame's values, channel after channel (`values` of each), into out.
inline void channelExtremes(const uint32_t* planar, uint32_t values, uint32_t channels,
                            bool isSigned, Extremes* out) {
    for (uint32_t c = 0; c < channels; ++c)
        out[c] = extremesOf(planar + size_t(values) * c, values, isSigned);
}

// a widened to hold b as well.
inline void widen(Extremes& a, const Extremes& b, bool isSigned) {
    if (orderKey(b.least, isSigned) < orderKey(a.least, isSigned)) a.least = b.least;
    if (orderKey(b.greatest, isSigned) > orderKey(a.greatest, isSigned)) a.greatest = b.greatest;
}

}  // namespace xelo::file

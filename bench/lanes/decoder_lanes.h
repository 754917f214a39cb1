// A decoder of several blocks at once, one per 32-bit lane of an AVX2 register: an exploration of
// whether one core decodes consecutive blocks of one channel faster side by side than one after
// another. Kept with the benchmark, not in the library: decode() never takes it and the module
// exports nothing of it, because a host hands the module one block at a time, and even eight
// independent blocks decode side by side at only about 0.9 to 1.3 times the best single-block
// form (lanes_bench), below what cutting one block into eight stretches would need to pay for
// the lanes' resynchronising. The tests and the differential fuzz target hold it to the
// reference; decoder_lanes_avx2.cpp says how it works.
#pragma once

#include <cstdint>

#include "codec/x86/x86_forms.h"

namespace xelo::codec::x86 {

#if XELO_X86_AVX2
inline constexpr int kLanes = 8;

// One block's payload and where its values go, as decode takes them.
struct LaneBlock {
    const uint8_t* payload;
    uint32_t byteCount;
    uint32_t* out;
    uint32_t room;
};

// Decodes each of the kLanes blocks exactly as decode would decode it alone, and puts the
// number of values of block i in counts[i]. The payloads may lie anywhere and have any lengths;
// each out[0 .. room) is written only up to its count. Needs avx2Available().
void decodeLanesAvx2(const LaneBlock* blocks, uint32_t* counts);
#endif

}  // namespace xelo::codec::x86

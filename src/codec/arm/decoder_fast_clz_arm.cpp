// The decoder's scalar form for 64-bit ARM: the portable body with a code's leading zeros
// counted in one instruction (CLZ, in the baseline) instead of looked up, and the portable runs.
#include "codec/arm/arm_forms.h"

#if XELO_ARM64
#include <bit>

#include "codec/decoder_body.h"

namespace xelo::codec::arm {
namespace {

struct FastClz : body::PortableRuns {
    // CLZ, defined for 0 (64): the compiler adds no test.
    static int leadingZeros(uint64_t window) { return std::countl_zero(window); }
};

}  // namespace

uint32_t decodeFastClz(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room) {
    return body::decodeWith<FastClz>(payload, byteCount, out, room);
}

}  // namespace xelo::codec::arm
#endif

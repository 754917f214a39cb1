// The decoder's scalar form for 64-bit ARM: the portable body with a code's leading zeros
// counted in one instruction (CLZ, in the baseline) instead of looked up, and the portable runs.
#include "codec/arm/arm_forms.h"

#if XELO_ARM64
#include "codec/decoder_body.h"

namespace xelo::codec::arm {

uint32_t decodeFastClz(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room) {
    return body::decodeWith<body::ScalarForm<true>>(payload, byteCount, out, room);
}

}  // namespace xelo::codec::arm
#endif

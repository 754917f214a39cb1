// The codec's forms for 64-bit ARM: which are built for a target. Every 64-bit ARM processor
// counts leading zeros in one instruction (CLZ), so the scalar form that counts them needs no
// report from the processor and is always available there.
#pragma once

#include <cstdint>

#if defined(__aarch64__) || defined(_M_ARM64)
#define XELO_ARM64 1
#else
#define XELO_ARM64 0
#endif

namespace xelo::codec::arm {

#if XELO_ARM64
// The scalar decoder with CLZ counting a code's leading zeros.
uint32_t decodeFastClz(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);
#endif

}  // namespace xelo::codec::arm

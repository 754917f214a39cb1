// The codec's forms for x86-64 and what they need of the processor: which forms are built for a
// target, the instruction sets they are compiled for, and the processor's own report of them.
// Each form is entered only when every instruction it uses is reported, so none runs where it
// would fault or, like LZCNT read as BSR on older parts, give other results.
//
// The forms are compiled for their instruction sets by function attributes, never by per-file
// flags: inline functions the forms share with the portable code are then compiled for the
// baseline wherever a copy of them is kept, whichever file's copy the linker picks.
#pragma once

#include <cstdint>

// x86-64 with a compiler that takes target attributes and the processor's CPUID.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define XELO_X86 1
#else
#define XELO_X86 0
#endif

// The AVX2 forms. Not on Windows: its compilers do not keep the stack aligned for spilled 256-bit
// registers.
#if XELO_X86 && !defined(_WIN32)
#define XELO_X86_AVX2 1
#else
#define XELO_X86_AVX2 0
#endif

#if XELO_X86
// The instruction sets of the scalar form that counts leading zeros (fastClzAvailable()).
#define XELO_FAST_CLZ_TARGET __attribute__((target("lzcnt")))
#endif
#if XELO_X86_AVX2
// The instruction sets of the AVX2 forms, all of which avx2Available() asks for.
#define XELO_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,lzcnt")))
#endif

namespace xelo::codec::x86 {

#if XELO_X86
// LZCNT: a count of leading zeros in one instruction.
bool fastClzAvailable();

// The scalar decoder with LZCNT counting a code's leading zeros.
uint32_t decodeFastClz(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);
#endif

#if XELO_X86_AVX2
// AVX2, BMI1, BMI2 and LZCNT, with the operating system saving the 256-bit registers.
bool avx2Available();

uint32_t decodeAvx2(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);
uint64_t encodeAvx2(const uint32_t* values, uint32_t count, uint8_t* out);
#endif

}  // namespace xelo::codec::x86

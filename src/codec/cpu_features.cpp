/*
 * Answers on x86-64 come from CPUID, read on the first call and kept in function-local statics,
 * whose initialisation is thread-safe; on other targets they are constants. The AVX2 answer also
 * requires the LZCNT one, so it implies hasFastLeadingZeros.
 */
#include "codec/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define XELO_X86_DISPATCH 1
#else
#define XELO_X86_DISPATCH 0
#endif

namespace xelo::codec {

#if XELO_X86_DISPATCH
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool cpuidLzcnt() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid returns 0 when the processor lacks the leaf, which then counts as no LZCNT.
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
}

bool cpuidAvx2Bmi2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    // Must precede xgetbv, which raises an invalid-opcode fault unless the system has enabled
    // OSXSAVE.
    if ((c & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    // The operating system must save the SSE and AVX register state (XCR0 bits 1 and 2).
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // Both bits are needed: a value of 2 (SSE state alone) gives 2 != 6 and is refused.
    if ((lo & 6u) != 6u) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    constexpr unsigned kBmi1 = 1u << 3, kAvx2 = 1u << 5, kBmi2 = 1u << 8;
    return (b & (kBmi1 | kAvx2 | kBmi2)) == (kBmi1 | kAvx2 | kBmi2) && cpuidLzcnt();
}

}  // namespace

bool hasFastLeadingZeros() {
    static const bool available = cpuidLzcnt();
    return available;
}

bool hasAvx2Bmi2() {
    // The AVX2 forms are not built for Windows (see encoder_avx2.cpp).
    static const bool available = !kWindows && cpuidAvx2Bmi2();
    return available;
}
#elif defined(__aarch64__) || defined(_M_ARM64)
bool hasFastLeadingZeros() { return true; }
bool hasAvx2Bmi2() { return false; }
#else
bool hasFastLeadingZeros() { return false; }
bool hasAvx2Bmi2() { return false; }
#endif

}  // namespace xelo::codec

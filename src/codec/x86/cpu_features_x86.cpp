// What an x86-64 processor offers the codec's fast forms, asked of the processor itself once
// (CPUID, and XGETBV for the registers the operating system saves).
#include "codec/x86/x86_forms.h"

#if XELO_X86
#include <cpuid.h>

namespace xelo::codec::x86 {
namespace {

bool cpuidLzcnt() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
}

#if XELO_X86_AVX2
bool cpuidAvx2Bmi2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((c & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    // The operating system must save the SSE and AVX register state (XCR0 bits 1 and 2).
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    constexpr unsigned kBmi1 = 1u << 3, kAvx2 = 1u << 5, kBmi2 = 1u << 8;
    return (b & (kBmi1 | kAvx2 | kBmi2)) == (kBmi1 | kAvx2 | kBmi2) && cpuidLzcnt();
}
#endif

}  // namespace

bool fastClzAvailable() {
    static const bool available = cpuidLzcnt();
    return available;
}

#if XELO_X86_AVX2
bool avx2Available() {
    static const bool available = cpuidAvx2Bmi2();
    return available;
}
#endif

}  // namespace xelo::codec::x86
#endif

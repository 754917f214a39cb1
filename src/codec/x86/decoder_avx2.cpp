// The decoder's AVX2 form, for x86-64 processors that report AVX2 and BMI2: the portable body
// with a code's leading zeros counted in one instruction, and the eight-value runs of
// decoder_runs_avx2.h for class 0 codes and escapes.
#include "codec/x86/x86_forms.h"

#if XELO_X86_AVX2
#include "codec/decoder_body.h"
#include "codec/x86/decoder_runs_avx2.h"

namespace xelo::codec::x86 {
namespace {

struct Avx2 {
    static constexpr bool kCountedZeros = true;
    // Not inlined by attribute, as the runs it calls are not: the form's flatten inlines it.
    XELO_AVX2_TARGET static uint32_t anyRun(uint64_t bits, BitReader& r, DecodeState& s,
                                            uint32_t* out, uint32_t written, uint32_t room) {
        return runs::avx2::anyRun(bits, r, s, out, written, room);
    }
};

}  // namespace

// The AVX2 runs are not inlined by attribute (a function may only be inlined into one with at
// least its instruction sets); flattening this form inlines them here.
XELO_AVX2_TARGET __attribute__((flatten)) uint32_t decodeAvx2(const uint8_t* payload,
                                                              uint32_t byteCount, uint32_t* out,
                                                              uint32_t room) {
    return body::decodeWith<Avx2>(payload, byteCount, out, room);
}

}  // namespace xelo::codec::x86
#endif

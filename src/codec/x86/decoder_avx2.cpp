// The decoder's AVX2 form, for x86-64 processors that report AVX2 and BMI2: the portable body
// with a code's leading zeros counted in one instruction, and the eight-value runs of
// decoder_runs_avx2.h for class 0 codes and escapes.
#include "codec/x86/x86_forms.h"

#if XELO_X86_AVX2
#include <immintrin.h>

#include "codec/decoder_body.h"
#include "codec/x86/decoder_runs_avx2.h"

namespace xelo::codec::x86 {

XELO_AVX2_TARGET uint32_t decodeAvx2(const uint8_t* payload, uint32_t byteCount, uint32_t* out,
                                     uint32_t room) {
    return body::decodeWith<Avx2Traits>(payload, byteCount, out, room);
}

}  // namespace xelo::codec::x86
#endif

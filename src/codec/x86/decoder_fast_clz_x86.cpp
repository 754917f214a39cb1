// The decoder's scalar form for x86-64 processors with LZCNT: the portable body with a code's
// leading zeros counted in one instruction instead of looked up, and the portable runs.
#include "codec/x86/x86_forms.h"

#if XELO_X86
#include <immintrin.h>

#include "codec/decoder_body.h"

namespace xelo::codec::x86 {
namespace {

struct FastClz : body::PortableRuns {
    // LZCNT itself: std::countl_zero adds a test for 0, which LZCNT already answers (64).
    XELO_FAST_CLZ_TARGET static int leadingZeros(uint64_t window) {
        return int(_lzcnt_u64(window));
    }
};

}  // namespace

XELO_FAST_CLZ_TARGET uint32_t decodeFastClz(const uint8_t* payload, uint32_t byteCount,
                                            uint32_t* out, uint32_t room) {
    return body::decodeWith<FastClz>(payload, byteCount, out, room);
}

}  // namespace xelo::codec::x86
#endif

// The reference encoder: the plain statement of the format, one class search and one put per
// value. The library's encoder must write exactly its bytes.
#include "codec/block_format.h"
#include "reference_bit_writer.h"
#include "reference_codec.h"

namespace xelo::reference {

using namespace codec;

namespace {

void putEscape(BitWriter& w, uint32_t value) {
    putBits(w, kEscapePrefix, kEscapePrefixBits);
    putBits(w, value, 32);
}

}  // namespace

uint64_t encode(const uint32_t* values, uint32_t count, uint8_t* out) {
    if (count == 0) return 0;
    BitWriter w;
    startWriter(w, out);
    uint32_t prev = values[0];
    putEscape(w, prev);
    for (uint32_t i = 1; i < count; ++i) {
        uint32_t cur = values[i];
        uint32_t diff = cur - prev;
        bool negative = (diff >> 31) != 0;
        uint32_t magnitude = negative ? 0u - diff : diff;  // 2^31 for the most negative
        int k = 0;
        while (k < kClassCount && magnitude >= kClassLimit[k]) ++k;
        if (k == kClassCount) {
            putEscape(w, cur);
        } else {
            // The leading 1 of 2^(k+4) sits k zero bits below the top of the 2k+6 bit code.
            uint32_t marked = (uint32_t{1} << classMagnitudeBits(k)) + (magnitude - kClassBase[k]);
            putBits(w, 2 * marked + (negative ? 1u : 0u), classCodeBits(k));
        }
        prev = cur;
    }
    putBits(w, kTerminator, kTerminatorBits);
    finishWriter(w);
    return (w.total + 7) / 8;
}

}  // namespace xelo::reference

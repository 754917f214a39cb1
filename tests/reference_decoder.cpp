// The reference decoder: one element per step, straight from the grammar in block_format.h,
// through 32-bit word fetches. The library's decoder must give exactly its values for every
// stream, including those the encoder never writes:
//  - difference codes before the first escape apply to the running value 0;
//  - 00000000 00000000 emits the running value again;
//  - 00000000 followed by a byte of 2 or more takes that byte as a code of the most recent
//    class (reading the class's remaining bits), or as magnitude 0 before any class was seen;
//  - without a terminator the loop ends after the first element that takes the reader past
//    its guard (see pastGuard).
#include "codec/block_format.h"
#include "reference_bit_reader.h"
#include "reference_codec.h"

namespace xelo::reference {

using namespace codec;

uint32_t decode(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room) {
    // A payload under two bits holds no element.
    if (byteCount == 0 || room == 0) return 0;
    BitReader r;
    startReader(r, payload, byteCount);
    uint32_t value = 0;
    int width = 0;  // magnitude bits of the most recent class; escapes do not change it
    uint32_t base = 0;
    uint32_t written = 0;
    for (;;) {
        uint32_t code = readBits(r, classCodeBits(0));
        if (code >= 32) {
            width = classMagnitudeBits(0);
            base = kClassBase[0];
        } else {
            code = code << 2 | readBits(r, 2);  // the first 8 bits, the top one 0
            int k = 1;
            while (k < kClassCount && code < (uint32_t{128} >> k)) ++k;
            if (k < kClassCount) {
                width = classMagnitudeBits(k);
                base = kClassBase[k];
            } else if (code == kEscapePrefix) {
                value = readBits(r, 32);
            } else {
                code = readBits(r, 8);
                if (code == kTerminator) break;
            }
        }
        if (code >= 2) {
            // Classes wider than 1 have 2 * width - 10 bits left after the first 8.
            if (width > 5) {
                int rest = 2 * width - 10;
                code = code << rest | readBits(r, rest);
            }
            uint32_t magnitude = (code >> 1 & ((uint32_t{1} << width) - 1)) + base;
            value = (code & 1) != 0 ? value - magnitude : value + magnitude;
        }
        out[written++] = value;
        if (written == room || pastGuard(r)) break;
    }
    return written;
}

}  // namespace xelo::reference

// The encoder's portable form (the others and the choice: forms.h): one pass, no allocation and no
// bounds checks; the output area is sized by the caller for the worst case in block_format.h.
//
// Why it is fast: a value needs no class search (encoder_codes.h). Four class 0 codes in a row,
// or else two neighbouring class codes, are joined and reach memory through a single
// unconditional store (see BitWriter).
#include "codec/encoder.h"

#include "codec/bit_writer.h"
#include "codec/block_format.h"
#include "codec/encoder_codes.h"

namespace xelo::codec {

namespace {

using namespace encoding;

// Two neighbouring class codes are joined into one put.
inline void putPair(BitWriter& w, Difference da, uint32_t a, Difference db, uint32_t b) {
    if (da.magnitude < kEscapeLimit && db.magnitude < kEscapeLimit) {
        int lengthB = kCodeBits[db.magnitude];
        putBits(w, classCode(da) << lengthB | classCode(db), kCodeBits[da.magnitude] + lengthB);
    } else {
        putValue(w, da, a);
        putValue(w, db, b);
    }
}

}  // namespace

uint64_t encodePortable(const uint32_t* values, uint32_t count, uint8_t* out) {
    if (count == 0) return 0;
    BitWriter w;
    startWriter(w, out);
    putBits(w, kEscape | values[0], kEscapeBits);
    uint32_t i = 1;
    for (; i + 3 < count; i += 4) {
        Difference d[4];
        for (uint32_t j = 0; j < 4; ++j) d[j] = difference(values[i + j - 1], values[i + j]);
        if ((d[0].magnitude | d[1].magnitude | d[2].magnitude | d[3].magnitude) < kClassLimit[0]) {
            // Four class 0 codes, the common case of a slow signal: 24 bits in one put.
            putBits(w,
                    classCode(d[0]) << 18 | classCode(d[1]) << 12 | classCode(d[2]) << 6 |
                        classCode(d[3]),
                    4 * classCodeBits(0));
        } else {
            putPair(w, d[0], values[i], d[1], values[i + 1]);
            putPair(w, d[2], values[i + 2], d[3], values[i + 3]);
        }
    }
    putRest(w, values, i, count);
    putBits(w, kTerminator, kTerminatorBits);
    return writtenBytes(w);
}

}  // namespace xelo::codec

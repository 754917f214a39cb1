/*
 * Steps through a payload as a bit stream, classifying each element by its leading zeros and
 * skipping its length without decoding a value. It stops at the terminator or once the position
 * reaches the end, so an element cut off there is still counted.
 */
#include "block_walk.h"

#include <bit>

#include "codec/block_format.h"

namespace xelo::cli {

using namespace xelo::codec;

namespace {

// 64 stream bits from bit position pos, zeros past the payload's end.
uint64_t peek(const uint8_t* p, uint64_t byteCount, uint64_t pos) {
    auto byteAt = [&](uint64_t i) { return uint64_t{i < byteCount ? p[i] : uint8_t{0}}; };
    uint64_t first = pos / 8;
    uint64_t word = 0;
    for (uint64_t i = 0; i < 8; ++i) word = word << 8 | byteAt(first + i);
    unsigned shift = unsigned(pos % 8);
    // At bit 3, the first eight bytes move up by 3 and the ninth supplies the low 3 bits. Shift 0
    // is separate because it needs no ninth byte.
    return shift == 0 ? word : word << shift | byteAt(first + 8) >> (8 - shift);
}

}  // namespace

uint64_t PayloadWalk::elements() const {
    uint64_t n = escapes + repeats + lastClassCodes;
    for (uint64_t c : classCodes) n += c;
    return n;
}

PayloadWalk walkPayload(const uint8_t* payload, uint64_t byteCount) {
    PayloadWalk w;
    uint64_t end = byteCount * 8;
    int width = 0;
    for (uint64_t pos = 0; pos < end;) {
        uint64_t bits = peek(payload, byteCount, pos);
        int zeros = std::countl_zero(bits | 1);
        if (zeros < kClassCount) {
            ++w.classCodes[zeros];
            width = classMagnitudeBits(zeros);
            pos += uint64_t(classCodeBits(zeros));
        } else if (zeros == kClassCount) {
            if (pos == 0) w.startsWithEscape = true;
            ++w.escapes;
            pos += kEscapeBits;
        } else {
            uint64_t second = bits >> 48 & 0xFF;
            pos += kTerminatorBits;
            if (second == (kTerminator & 0xFF)) {
                w.terminated = true;
                w.terminatorEndBit = pos;
                break;
            }
            if (second == 0) {
                ++w.repeats;
            } else {
                ++w.lastClassCodes;
                // Uses the width of the latest class code, which escapes and repeats leave
                // unchanged: width 8 adds 6 bits, 5 or less none.
                if (width > 5) pos += uint64_t(2 * width - 10);
            }
        }
    }
    return w;
}

}  // namespace xelo::cli

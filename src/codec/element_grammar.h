// The payload's grammar, element by element: the one account of how every stream decodes,
// including the streams the encoder never writes. The decoder's exact path reads elements with
// it, and the tool's inspect walks whole payloads with it, so the two always count alike.
//
// Streams the encoder never writes still decode one defined way, since stored blocks may hold
// them:
//  - difference codes before the first escape apply to the running value 0;
//  - 00000000 00000000 emits the running value again;
//  - 00000000 followed by a byte of 2 or more takes that byte as the start of a code of the most
//    recent class (reading the rest of that class's bits), or as magnitude 0 before any class;
//  - without a terminator, decoding ends at the guard (see pastGuard in bit_reader.h);
//  - decoding also ends when the room is full (decodeRoom: the header's count plus a margin).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "codec/bit_reader.h"
#include "codec/block_format.h"

namespace xelo::codec {

constexpr int kEscapeZeros = kClassCount;  // the escape prefix 00000001 has 7 leading zeros

// Values a decode may return past the header's count, for damaged blocks.
constexpr uint64_t kDecodeSlack = 1024;

// How many values a decode of a block with this header count writes at most; capped so that the
// count handed back always fits in 32 bits.
constexpr uint32_t decodeRoom(uint32_t claimed) {
    return uint32_t(std::min<uint64_t>(uint64_t{claimed} + kDecodeSlack, UINT32_MAX));
}

struct DecodeState {
    uint32_t value = 0;
    int width = 0;  // magnitude bits of the most recent class; 0 before any
};

inline uint32_t classBase(int width) { return width == 0 ? 0 : (uint32_t{1} << width) - 16; }

constexpr uint32_t signedMagnitude(uint32_t magnitude, uint32_t negative) {
    return (magnitude ^ (0u - negative)) + negative;
}

inline uint32_t applySign(uint32_t value, uint32_t magnitude, uint32_t negative) {
    return value + signedMagnitude(magnitude, negative);
}

// The difference a class code stands for: its numeric value is 2 * (magnitude + 16) + sign,
// whatever its class.
constexpr uint32_t classDifference(uint32_t code) {
    return signedMagnitude((code >> 1) - kClassBase[1], code & 1);
}

// Decodes the class code or escape at the top of bits, known to start with at most 7 zeros,
// and returns its length.
inline int fastElement(uint64_t bits, DecodeState& s) {
    int zeros = std::countl_zero(bits);
    if (zeros == kEscapeZeros) {
        s.value = uint32_t(bits >> (64 - kEscapeBits));
        return kEscapeBits;
    }
    int len = classCodeBits(zeros);
    s.value += classDifference(uint32_t(bits >> (64 - len)));
    s.width = classMagnitudeBits(zeros);
    return len;
}

// What one element was. kClass0 + k is a code of class k.
enum class Element : int {
    kClass0 = 0,
    kEscape = kClassCount,
    kRepeat,     // 00000000 00000000
    kLastClass,  // 00000000 then a code of the most recent class
    kEnd,        // the terminator
};

// Reads one element by the grammar, from any stream, and applies it to s.
inline Element readElement(BitReader& r, DecodeState& s) {
    uint64_t bits = peek(r);
    int zeros = std::countl_zero(bits | 1);
    if (zeros <= kEscapeZeros) {
        consume(r, fastElement(bits, s));
        return Element(zeros);
    }
    auto second = uint32_t(bits >> 48 & 0xFF);  // the byte after 00000000
    consume(r, kTerminatorBits);
    if (second == (kTerminator & 0xFF)) return Element::kEnd;
    if (second == 0) return Element::kRepeat;  // the running value again
    uint32_t code = second;
    if (s.width > 5) {
        int rest = 2 * s.width - 10;
        code = code << rest | uint32_t(bits << kTerminatorBits >> (64 - rest));
        consume(r, rest);
    }
    uint32_t magnitude = (code >> 1 & ((uint32_t{1} << s.width) - 1)) + classBase(s.width);
    s.value = applySign(s.value, magnitude, code & 1);
    return Element::kLastClass;
}

// Walks a whole payload as decode does, calling visit(element, bitEnd) for each element that
// gives a value and once for the terminator if one is met, and returns the number of values
// decode gives for it with this room.
template <typename Visit>
uint32_t walkElements(const uint8_t* payload, uint32_t byteCount, uint32_t room, Visit&& visit) {
    // A payload under two bits holds no element.
    if (byteCount == 0 || room == 0) return 0;
    BitReader r;
    startReader(r, payload, byteCount);
    DecodeState s;
    uint32_t values = 0;
    for (;;) {
        Element e = readElement(r, s);
        visit(e, r.bitPosition);
        if (e == Element::kEnd) return values;
        ++values;
        if (values == room || pastGuard(r)) return values;
    }
}

}  // namespace xelo::codec

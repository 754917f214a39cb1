// The block format: the one place that describes the bytes.
//
// A block is an 8-byte header followed by a bitstream payload.
//
//   offset 0, 4 bytes: tag, little-endian. 0x0000BCA3 for signed values, 0x0000BCA2 for
//                      unsigned. Written by compress, never checked by decompress.
//   offset 4, 4 bytes: count of values, unsigned little-endian.
//   offset 8, rest:    payload, the coded bits rounded up to whole bytes.
//
// The payload is one sequence of bits, most significant first, moved in 32-bit words stored
// big-endian, so stream bit i is bit 7 - (i mod 8) of payload byte i / 8. A running value starts
// at 0; every element updates it and emits it:
//
//   escape      00000001 then 32 bits of the value itself (two's complement when signed)
//   class k     k zero bits, a 1, k + 4 bits of (magnitude - kClassBase[k]), a sign bit
//               (1 subtracts); k runs from 0 to 6, so a code is 2k + 6 bits long
//   terminator  00000000 00000001, emits nothing and ends the stream
//
// The encoder starts with an escape holding the first value, writes one element per following
// value (the smallest class that holds the difference, else an escape) and ends with the
// terminator; bits after it up to the byte boundary are zero. A count of 0 has an empty payload.
// Arithmetic on the running value is modulo 2^32.
#pragma once

#include <cstdint>

namespace xelo::codec {

constexpr uint32_t kTagSigned = 0x0000BCA3;
constexpr uint32_t kTagUnsigned = 0x0000BCA2;

constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kTagOffset = 0;
constexpr uint32_t kCountOffset = 4;

constexpr int kClassCount = 7;
// Class k covers 2^(k+4) magnitudes starting at 16 * (2^k - 1).
constexpr uint32_t kClassBase[kClassCount] = {0, 16, 48, 112, 240, 496, 1008};
constexpr uint32_t kClassLimit[kClassCount] = {16, 48, 112, 240, 496, 1008, 2032};
constexpr uint32_t kEscapeLimit = 2032;  // first magnitude no class holds

constexpr int classCodeBits(int k) { return 2 * k + 6; }
constexpr int classMagnitudeBits(int k) { return k + 4; }

constexpr uint32_t kEscapePrefix = 0x01;  // 8 bits
constexpr int kEscapePrefixBits = 8;
constexpr int kEscapeBits = kEscapePrefixBits + 32;
constexpr uint32_t kTerminator = 0x0001;  // 16 bits: 00000000 00000001
constexpr int kTerminatorBits = 16;

// Worst case: every value an escape.
constexpr uint64_t maxPayloadBits(uint64_t count) {
    return count == 0 ? 0 : uint64_t{kEscapeBits} * count + kTerminatorBits;
}
constexpr uint64_t maxPayloadBytes(uint64_t count) { return (maxPayloadBits(count) + 7) / 8; }

static_assert(kClassLimit[kClassCount - 1] == kEscapeLimit);
static_assert(classCodeBits(kClassCount - 1) < kEscapeBits, "a class code must beat an escape");

}  // namespace xelo::codec

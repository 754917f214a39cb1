// Packs codes most significant bit first. The writer keeps fewer than 8 pending bits between
// codes and, after each code, stores its whole 64-bit accumulator left-aligned at the current
// byte: one unconditional store per code instead of a branch on a full word. The stream is the
// same as one built from big-endian 32-bit words. The store reaches up to kWriterOverrunBytes
// past the payload; the caller's buffer must allow for it.
#pragma once

#include <cassert>
#include <cstdint>

#include "codec/byte_order.h"

namespace xelo::codec {

constexpr uint64_t kWriterOverrunBytes = 8;

struct BitWriter {
    uint8_t* start;
    uint8_t* position;     // byte that holds the pending bits
    uint64_t accumulator;  // pending bits at the low end; bits above them are stale
    uint32_t pending;      // 0 to 7 between codes (unsigned: it moves the pointer unextended)
};

inline void startWriter(BitWriter& w, uint8_t* out) {
    w.start = out;
    w.position = out;
    w.accumulator = 0;
    w.pending = 0;
}

// Appends the low n bits of code (n from 1 to 56; code has no bits above them).
inline void putBits(BitWriter& w, uint64_t code, int n) {
    assert(n >= 1 && n <= 56 && code >> n == 0);
    w.accumulator = w.accumulator << n | code;
    w.pending += uint32_t(n);
    storeBe64(w.position, w.accumulator << (64 - w.pending));
    w.position += w.pending >> 3;
    w.pending &= 7;
}

// Bytes written, counting a partly filled last byte; its unused low bits are zero.
inline uint64_t writtenBytes(const BitWriter& w) {
    return uint64_t(w.position - w.start) + (w.pending > 0 ? 1 : 0);
}

}  // namespace xelo::codec

// The reference bit writer: bits most significant first into a 32-bit accumulator, stored as a
// big-endian word whenever it fills, exactly as blocks have always been written. The tests hold
// the library's writer to the bytes this one makes.
#pragma once

#include <cassert>
#include <cstdint>

#include "codec/byte_order.h"

namespace xelo::reference {

using codec::storeBe32;

struct BitWriter {
    uint8_t* position;     // where the next full word is stored
    uint32_t accumulator;  // pending bits at the top, zeros below them
    int used;              // pending bits, 0 to 31 between calls
    uint64_t total;        // bits put since start; 64 bits so that no payload can wrap it
};

inline void startWriter(BitWriter& w, uint8_t* out) {
    w.position = out;
    w.accumulator = 0;
    w.used = 0;
    w.total = 0;
}

inline uint32_t lowBits(uint32_t value, int n) {
    return n >= 32 ? value : value & ((uint32_t{1} << n) - 1);
}

// Appends the low n bits of value; bits above them are ignored.
inline void putBits(BitWriter& w, uint32_t value, int n) {
    assert(n >= 1 && n <= 32);
    w.total += uint64_t(n);
    uint32_t bits = lowBits(value, n);
    int room = 32 - w.used;
    if (n >= room) {
        storeBe32(w.position, w.accumulator | bits >> (n - room));
        w.position += 4;
        w.accumulator = 0;
        w.used = 0;
        n -= room;
        if (n == 0) return;
        bits = lowBits(bits, n);
    }
    w.accumulator |= bits << (32 - w.used - n);
    w.used += n;
}

// Stores a partly filled accumulator. The stored word may reach up to three bytes past the last
// written bit; those bytes are zero.
inline void finishWriter(BitWriter& w) {
    if (w.used > 0) storeBe32(w.position, w.accumulator);
}

}  // namespace xelo::reference

// The reference bit reader: a payload's bits most significant first, one big-endian 32-bit
// word fetched only when a read needs more bits than it holds, as blocks have always been read.
// Past byteCount it supplies zero bytes instead of loading them.
#pragma once

#include <cassert>
#include <cstdint>

#include "codec/byte_order.h"

namespace xelo::reference {

using codec::loadBe32;

struct BitReader {
    const uint8_t* data;
    uint32_t byteCount;  // bytes that may be read
    uint64_t offset;     // byte offset of the next word, may run past byteCount
    uint32_t buffer;     // unread bits at the top, zeros below them
    int available;       // unread bits in buffer, 0 to 31 between reads
};

inline void startReader(BitReader& r, const uint8_t* data, uint32_t byteCount) {
    r.data = data;
    r.byteCount = byteCount;
    r.offset = 0;
    r.buffer = 0;
    r.available = 0;
}

inline uint32_t fetchWord(BitReader& r) {
    uint64_t left = r.offset < r.byteCount ? r.byteCount - r.offset : 0;
    uint32_t word = 0;
    if (left >= 4) {
        word = loadBe32(r.data + r.offset);
    } else {
        for (uint64_t i = 0; i < left; ++i) word |= uint32_t{r.data[r.offset + i]} << (24 - 8 * i);
    }
    r.offset += 4;
    return word;
}

// The next n bits as an unsigned number, the first bit most significant.
inline uint32_t readBits(BitReader& r, int n) {
    assert(n >= 1 && n <= 32);
    uint32_t result = n == 32 ? r.buffer : r.buffer >> (32 - n);
    r.buffer = n == 32 ? 0 : r.buffer << n;
    r.available -= n;
    if (r.available >= 0) return result;
    uint32_t word = fetchWord(r);
    r.available += 32;
    result |= word >> r.available;  // available is 0 to 31 here
    r.buffer = r.available > 0 ? word << (32 - r.available) : 0;
    return result;
}

// True once the reader has fetched more than one whole word past the payload's end, that is
// once 32 * (words fetched - 1) exceeds the payload's bit length. A payload without terminator
// ends there.
inline bool pastGuard(const BitReader& r) { return r.offset > uint64_t{r.byteCount} + 4; }

}  // namespace xelo::reference

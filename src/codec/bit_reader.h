// Reads the payload's bits at any bit position, most significant first. Far from the end a peek
// is one unaligned 8-byte load; near the end it assembles the bytes that exist and supplies
// zeros for the rest, so no byte at or past byteCount is ever loaded.
#pragma once

#include <cstdint>

#include "codec/byte_order.h"

namespace xelo::codec {

struct BitReader {
    const uint8_t* data;
    uint32_t byteCount;    // bytes that may be read
    uint64_t bitPosition;  // bits consumed so far; may run past the end
};

inline void startReader(BitReader& r, const uint8_t* data, uint32_t byteCount) {
    r.data = data;
    r.byteCount = byteCount;
    r.bitPosition = 0;
}

// True while a fast 8-byte load at byte index byte stays inside the payload.
inline bool canLoadFast(const BitReader& r, uint64_t byte) { return byte + 8 <= r.byteCount; }

// True while a fast peek stays inside the payload.
inline bool canPeekFast(const BitReader& r) { return canLoadFast(r, r.bitPosition >> 3); }

// Bits of the stream a peek holds at least: 64 less the up to 7 already consumed in its byte.
constexpr int kPeekBits = 57;

// The next bits at the top of a 64-bit word; at least the top kPeekBits are the stream's.
inline uint64_t peekFast(const BitReader& r) {
    return loadBe64(r.data + (r.bitPosition >> 3)) << (r.bitPosition & 7);
}

inline uint64_t peek(const BitReader& r) {
    if (canPeekFast(r)) return peekFast(r);
    uint64_t byte = r.bitPosition >> 3;
    uint64_t word = 0;
    for (uint64_t i = 0; i < 8; ++i) {
        word = word << 8 | (byte + i < r.byteCount ? r.data[byte + i] : 0);
    }
    return word << (r.bitPosition & 7);
}

inline void consume(BitReader& r, int n) { r.bitPosition += uint64_t(n); }

// A payload without terminator ends where blocks have always ended it: after the first element
// that takes the reading more than one whole 32-bit word past the payload, words counted as a
// reader that fetches one only when a read needs more bits would count them (ceil(bits / 32)).
// That is once 32 * (words - 1) exceeds the payload's bit length.
inline bool pastGuard(const BitReader& r) {
    uint64_t wordsFetched = (r.bitPosition + 31) / 32;
    return 4 * wordsFetched > uint64_t{r.byteCount} + 4;
}

}  // namespace xelo::codec

// Walks a block's payload element by element to describe it: how many codes of each class,
// escapes and odd 00000000-prefixed elements it holds, and whether a terminator ends it.
#pragma once

#include <cstdint>
#include <vector>

namespace xelo::cli {

struct PayloadWalk {
    uint64_t classCodes[7] = {};
    uint64_t escapes = 0;
    uint64_t repeats = 0;          // 00000000 00000000
    uint64_t lastClassCodes = 0;   // 00000000 followed by a byte of 2 or more
    bool startsWithEscape = false;
    bool terminated = false;
    uint64_t terminatorEndBit = 0;  // bit just past the terminator

    uint64_t elements() const;
};

PayloadWalk walkPayload(const uint8_t* payload, uint64_t byteCount);

}  // namespace xelo::cli

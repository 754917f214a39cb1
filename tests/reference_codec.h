// The plain codec the library's fast one is checked against: same bytes, same values, for every
// input.
#pragma once

#include <cstdint>

namespace xelo::reference {

// Needs (40 * count + 16) bits of room rounded up to whole 32-bit words.
uint64_t encode(const uint32_t* values, uint32_t count, uint8_t* out);
uint32_t decode(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);

}  // namespace xelo::reference

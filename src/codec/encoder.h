#pragma once

#include <cstdint>

namespace xelo::codec {

// Writes the payload for values[0 .. count-1] at out and returns its length in bytes. Both value
// kinds are coded as their 32-bit patterns. out must hold maxPayloadStoreBytes(count) bytes.
uint64_t encode(const uint32_t* values, uint32_t count, uint8_t* out);

}  // namespace xelo::codec

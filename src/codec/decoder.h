#pragma once

#include <cstdint>

namespace xelo::codec {

// Decodes the payload of byteCount bytes into out until the terminator, and returns the number
// of values written. It writes at most room values, reads no byte at or past byteCount (as if
// zero bytes followed), and stops a payload without terminator shortly after its end.
uint32_t decode(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);

}  // namespace xelo::codec

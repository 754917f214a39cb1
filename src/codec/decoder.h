#pragma once

#include <cstdint>

namespace xelo::codec {

// Decodes the payload of byteCount bytes into out until the terminator, and returns the number
// of values written. It writes out[0 .. returned count) and nothing else, at most room values;
// it reads no byte at or past byteCount (as if zero bytes followed), and stops a payload without
// terminator shortly after its end. It runs the best of the decoder's forms (forms.h) that the
// processor runs; every form decodes the same values.
uint32_t decode(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);

// The portable form, for any processor.
uint32_t decodePortable(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);

}  // namespace xelo::codec

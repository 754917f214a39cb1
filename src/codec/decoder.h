#pragma once

#include <cstdint>

namespace xelo::codec {

// Decodes the payload of byteCount bytes into out until the terminator, and returns the number
// of values written. It writes out[0 .. returned count) and nothing else, at most room values;
// it reads no byte at or past byteCount (as if zero bytes followed), and stops a payload without
// terminator shortly after its end.
uint32_t decode(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);

// The forms decode picks between, for tests: one for any processor; one for processors with a
// fast count of leading zeros (LZCNT on x86-64, chosen when the processor reports it; CLZ on
// every 64-bit ARM); and one for x86-64 processors that also report AVX2 and BMI2, chosen
// before the others. Where a form cannot run it falls back to the one before, and
// lzcntAvailable() and avx2DecoderAvailable() say whether the form is the fast one.
uint32_t decodePortable(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);
uint32_t decodeLzcnt(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);
uint32_t decodeAvx2(const uint8_t* payload, uint32_t byteCount, uint32_t* out, uint32_t room);
bool lzcntAvailable();
bool avx2DecoderAvailable();

}  // namespace xelo::codec

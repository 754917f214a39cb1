#pragma once

#include <cstdint>

#include "codec/bit_writer.h"
#include "codec/block_format.h"

namespace xelo::codec {

// Bytes the encoder may store at out for count values: the largest payload, plus the reach of
// the writer's last store.
constexpr uint64_t encodeRoomBytes(uint64_t count) {
    return maxPayloadBytes(count) + kWriterOverrunBytes;
}

// Writes the payload for values[0 .. count-1] at out and returns its length in bytes. Both value
// kinds are coded as their 32-bit patterns. out must hold encodeRoomBytes(count) bytes. It runs
// the best of the encoder's forms (forms.h) that the processor runs; every form writes the same
// bytes.
uint64_t encode(const uint32_t* values, uint32_t count, uint8_t* out);

// The portable form, for any processor.
uint64_t encodePortable(const uint32_t* values, uint32_t count, uint8_t* out);

}  // namespace xelo::codec

// A yardstick for the library's decoder, written from the block format alone: the loop a careful
// reader of the format would write in an afternoon, with none of the library's run detection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// Decodes a whole block (header and payload) as the encoder writes it into out, which holds
// room values; returns the values decoded, or SIZE_MAX when the block is not one the encoder
// writes (the yardstick reads only those) or they overflow room.
size_t plainLoopDecode(const uint8_t* block, size_t size, int32_t* out, size_t room);

}  // namespace bench

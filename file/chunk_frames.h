// A chunk of one channel's values as frames back to back, with no file header, index or
// trailer: what an array store (Zarr) keeps for a chunk when it asks for the file's coding,
// each frame self-checking (its CRCs and values check) as in a file. A chunk of frames starts
// with the frame sync, which no block's tag does, so a reader tells it from a bare block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "module_loader.h"

namespace xelo::file {

// Codes count values (of the given kind) at `level` (coding_levels.h), in frames of the
// default length, into out. Throws FileError on a fault of the module.
void encodeChunk(const XeloModule& module, const uint32_t* values, uint64_t count, bool isSigned,
                 uint32_t level, std::vector<uint8_t>& out);

// Whether bytes start as a chunk of frames does (the frame sync), not a block.
bool isFrameChunk(const uint8_t* bytes, size_t size);

// The values a chunk of frames holds, from its frames' headers (each checked by its CRC): "" or
// the fault in words. A chunk's claim is in proportion to its bytes, as a frame's is.
// isSigned: the values' kind, as the frames record it (all alike).
std::string chunkValues(const uint8_t* bytes, size_t size, uint64_t& count, bool& isSigned);

// Decodes a chunk that must hold exactly count values of the given kind into out: "" or the
// fault in words (then out holds no meaning).
std::string decodeChunk(const XeloModule& module, const uint8_t* bytes, size_t size, bool isSigned,
                        uint32_t* out, uint64_t count);

}  // namespace xelo::file

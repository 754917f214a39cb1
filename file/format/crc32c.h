// CRC-32C (Castagnoli), from ISA-L's crc32_iscsi, which picks its vectorised form for the
// processor it runs on. crc32c(b, n2, crc32c(a, n1)) is the CRC of a followed by b.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xelo::file {

uint32_t crc32c(const void* bytes, size_t byteCount, uint32_t crc = 0);

// CRC-32C of values as a frame's values CRC counts them: each as 4 little-endian bytes,
// whatever the host's byte order.
uint32_t valuesCrc(const uint32_t* values, size_t count, uint32_t crc = 0);

// The index's values check, one frame's values CRC further: the CRC-32C over the frames' values
// CRCs in order, each as 4 little-endian bytes (start from 0).
inline uint32_t addToValuesCheck(uint32_t check, uint32_t frameValuesCrc) {
    return valuesCrc(&frameValuesCrc, 1, check);
}

// crc32c, feeding the library `chunkBytes` (1 .. INT_MAX) at a time: crc32c itself uses 1 GiB,
// and the tests hold small chunks to the whole.
uint32_t crc32cInChunks(const void* bytes, size_t byteCount, uint32_t crc, size_t chunkBytes);

}  // namespace xelo::file

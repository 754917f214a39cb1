// CRC-32C through ISA-L. crc32_iscsi works on the register without the initial and final
// inversion, so the standard CRC (init and final 0xFFFFFFFF) is ~crc32_iscsi(..., ~crc), which
// also makes it continuable. It takes an int length: longer inputs go in chunks.
#include "format/crc32c.h"

#include <isa-l/crc.h>

#include <bit>
#include <cstdint>

namespace xelo::file {

namespace {
// Well below INT_MAX on every platform, and a multiple of the vector forms' strides.
constexpr size_t kChunkBytes = size_t(1) << 30;
}  // namespace

uint32_t crc32c(const void* bytes, size_t byteCount, uint32_t crc) {
    return crc32cInChunks(bytes, byteCount, crc, kChunkBytes);
}

uint32_t crc32cInChunks(const void* bytes, size_t byteCount, uint32_t crc, size_t chunkBytes) {
    // ISA-L declares its input non-const but only reads it.
    auto* at = static_cast<unsigned char*>(const_cast<void*>(bytes));
    unsigned int state = ~crc;
    while (byteCount > 0) {
        size_t chunk = byteCount < chunkBytes ? byteCount : chunkBytes;
        state = crc32_iscsi(at, int(chunk), state);
        at += chunk;
        byteCount -= chunk;
    }
    return ~uint32_t(state);
}

uint32_t valuesCrc(const uint32_t* values, size_t count, uint32_t crc) {
    if constexpr (std::endian::native == std::endian::little) {
        return crc32c(values, count * sizeof(uint32_t), crc);
    } else {
        uint8_t buffer[4096];
        while (count > 0) {
            size_t n = count < sizeof buffer / 4 ? count : sizeof buffer / 4;
            for (size_t i = 0; i < n; ++i) {
                uint32_t v = values[i];
                buffer[4 * i] = uint8_t(v);
                buffer[4 * i + 1] = uint8_t(v >> 8);
                buffer[4 * i + 2] = uint8_t(v >> 16);
                buffer[4 * i + 3] = uint8_t(v >> 24);
            }
            crc = crc32c(buffer, n * 4, crc);
            values += n;
            count -= n;
        }
        return crc;
    }
}

}  // namespace xelo::file

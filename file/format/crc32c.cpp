// CRC-32C through ISA-L. crc32_iscsi works on the register without the initial and final
// inversion, so the standard CRC (init and final 0xFFFFFFFF) is ~crc32_iscsi(..., ~crc), which
// also makes it continuable. It takes an int length: longer inputs go in chunks. Where the
// build has no ISA-L for its target (the cross builds that test the file layer on other
// processors), a table does the same register's work a byte at a time.
#include "format/crc32c.h"

#if XELO_FILE_ISAL
#include <isa-l/crc.h>
#endif

#include <array>
#include <bit>
#include <cstdint>

namespace xelo::file {

namespace {
// Well below INT_MAX on every platform, and a multiple of the vector forms' strides.
constexpr size_t kChunkBytes = size_t(1) << 30;

#if !XELO_FILE_ISAL
// The register's step for each byte, reflected polynomial 0x82F63B78.
constexpr std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0x82F63B78u & (0u - (r & 1u)));
        t[i] = r;
    }
    return t;
}();

unsigned int crc32_iscsi(unsigned char* at, int length, unsigned int state) {
    for (int i = 0; i < length; ++i) state = kTable[(state ^ at[i]) & 0xFF] ^ (state >> 8);
    return state;
}
#endif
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

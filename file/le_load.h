// Little-endian fields read from bytes with shifts, so that every platform reads a file alike.
// The reading half's own: a reader trusts nothing it loads, so each caller checks its bounds.
#pragma once

#include <cstdint>

namespace xelo::file {

inline uint16_t loadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t loadLe64(const uint8_t* p) {
    return uint64_t(loadLe32(p)) | uint64_t(loadLe32(p + 4)) << 32;
}

}  // namespace xelo::file

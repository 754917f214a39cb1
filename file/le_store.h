// Little-endian fields written through shifts, so the bytes are the same on a big-endian host.
// The writing half's own, beside le_load.h.
#pragma once

#include <cstdint>
#include <vector>

namespace xelo::file {

inline void storeLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void storeLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void storeLe64(uint8_t* p, uint64_t v) {
    storeLe32(p, uint32_t(v));
    storeLe32(p + 4, uint32_t(v >> 32));
}

inline void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    size_t at = out.size();
    out.resize(at + 4);
    storeLe32(out.data() + at, v);
}

inline void appendLe64(std::vector<uint8_t>& out, uint64_t v) {
    size_t at = out.size();
    out.resize(at + 8);
    storeLe64(out.data() + at, v);
}

}  // namespace xelo::file

// Loads and stores with an explicit byte order, so a block (and a file of blocks) is the same
// bytes on every processor. The one C++ home of these shifts: the file layer takes its fields'
// little-endian forms from here too. (C hosts read a block's header through common/block_header.h,
// whose C form cannot include this.) A reader trusts nothing it loads, so each caller checks its
// bounds.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace xelo::codec {

inline void storeBe32(uint8_t* p, uint32_t w) {
    p[0] = uint8_t(w >> 24);
    p[1] = uint8_t(w >> 16);
    p[2] = uint8_t(w >> 8);
    p[3] = uint8_t(w);
}

inline uint32_t loadBe32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void storeLe32(uint8_t* p, uint32_t w) {
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

inline uint32_t loadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void storeLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline uint16_t loadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline void storeLe64(uint8_t* p, uint64_t v) {
    storeLe32(p, uint32_t(v));
    storeLe32(p + 4, uint32_t(v >> 32));
}

inline uint64_t loadLe64(const uint8_t* p) {
    return uint64_t{loadLe32(p)} | uint64_t{loadLe32(p + 4)} << 32;
}

// The hot paths' 8-byte forms: one unaligned access, and a byte swap on little-endian
// processors; byte by byte on any other order.
constexpr bool kNativeOrderKnown =
    std::endian::native == std::endian::little || std::endian::native == std::endian::big;

inline uint64_t byteSwap64(uint64_t w) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(w);
#else
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = r << 8 | (w >> (8 * i) & 0xFF);
    return r;
#endif
}

inline void storeBe64(uint8_t* p, uint64_t w) {
    if constexpr (kNativeOrderKnown) {
        if constexpr (std::endian::native == std::endian::little) w = byteSwap64(w);
        std::memcpy(p, &w, 8);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = uint8_t(w >> (56 - 8 * i));
    }
}

inline uint64_t loadBe64(const uint8_t* p) {
    uint64_t w = 0;
    if constexpr (kNativeOrderKnown) {
        std::memcpy(&w, p, 8);
        if constexpr (std::endian::native == std::endian::little) w = byteSwap64(w);
    } else {
        for (int i = 0; i < 8; ++i) w = w << 8 | p[i];
    }
    return w;
}

}  // namespace xelo::codec

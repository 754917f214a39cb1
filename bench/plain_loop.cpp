// The yardstick: a 64-bit bit buffer refilled from one big-endian load per step without a branch,
// up to three class codes a step (three of the longest, 18 bits each, fit in the 56 bits a refill
// always leaves), an escape alone in its step. Near the payload's end
// the bytes are assembled one by one so that nothing past it is read.
#include "plain_loop.h"

#include <bit>
#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace bench {

namespace {

uint64_t loadBe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A class code's value is 2 * (magnitude + 16) + sign, whatever its class.
inline uint32_t difference(uint64_t code) {
    auto m = uint32_t(code >> 1) - 16;
    uint32_t negative = uint32_t(code) & 1;
    return (m ^ (0u - negative)) + negative;
}

template <int kForm>
inline __attribute__((always_inline)) size_t decodeWith(const uint8_t* block, size_t size,
                                                        int32_t* out, size_t room) {
    if (size < 8) return SIZE_MAX;
    size_t count = loadLe32(block + 4);
    if (count > room) return SIZE_MAX;
    if (count == 0) return 0;
    const uint8_t* p = block + 8;
    size_t bytes = size - 8;
    uint32_t value = 0;
    size_t n = 0;
    // The bit buffer holds `left` bits at its top. A refill loads the 8 bytes after those bits
    // and keeps what fits, with no branch: afterwards at least 56 bits are held.
    const uint8_t* in = p;
    uint64_t buffer = 0;
    unsigned left = 0;
    while (in + 8 <= p + bytes && n + 3 <= count) {
        buffer |= loadBe64(in) >> left;
        in += (63 - left) >> 3;
        left |= 56;
        int zeros = std::countl_zero(buffer);
        if (zeros == 7) {  // an escape: the value itself
            out[n++] = int32_t(value = uint32_t(buffer >> 24));
            buffer <<= 40;
            left -= 40;
            continue;
        }
        if (zeros > 7) break;  // the terminator
        for (int j = 0; j < 3; ++j) {
            int len = 2 * zeros + 6;
            out[n++] = int32_t(value += difference(buffer >> (64 - len)));
            buffer <<= len;
            left -= unsigned(len);
            zeros = std::countl_zero(buffer);
            if (zeros >= 7) break;
        }
    }
    uint64_t position = uint64_t(in - p) * 8 - left;
    // The rest, one element at a time, from bytes assembled so as not to read past the payload.
    while (n < count) {
        uint64_t byte = position >> 3;
        uint64_t bits = 0;
        for (uint64_t i = 0; i < 8; ++i) bits = bits << 8 | (byte + i < bytes ? p[byte + i] : 0);
        bits <<= position & 7;
        int zeros = std::countl_zero(bits);
        if (zeros > 7 || byte >= bytes) return SIZE_MAX;  // ended before count values
        if (zeros == 7) {
            value = uint32_t(bits >> 24);
            position += 40;
        } else {
            int len = 2 * zeros + 6;
            value += difference(bits >> (64 - len));
            position += uint64_t(len);
        }
        out[n++] = int32_t(value);
    }
    return n;
}

}  // namespace

// The loop's chain is a count of leading zeros per code: where the processor has a one-cycle
// count (LZCNT on x86-64) the yardstick uses it, as a careful writer would; and where it runs
// the library's vector form (x86-64-v3: AVX2, BMI2, LZCNT, MOVBE), the yardstick is built for
// that level too, so that the two are measured as built alike.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Asked of the processor itself (extended leaf 0x80000001, ECX bit 5): clang's
// __builtin_cpu_supports knows no "lzcnt".
bool hasLzcnt() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
}
bool hasLevel3() {
    __builtin_cpu_init();
    return hasLzcnt() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("fma");
}
__attribute__((target("lzcnt"))) size_t decodeLzcnt(const uint8_t* block, size_t size, int32_t* out,
                                                    size_t room) {
    return decodeWith<1>(block, size, out, room);
}
__attribute__((target("arch=x86-64-v3"))) size_t decodeLevel3(const uint8_t* block, size_t size,
                                                              int32_t* out, size_t room) {
    return decodeWith<2>(block, size, out, room);
}
size_t plainLoopDecode(const uint8_t* block, size_t size, int32_t* out, size_t room) {
    static const int level = hasLevel3() ? 3 : hasLzcnt() ? 1 : 0;
    if (level == 3) return decodeLevel3(block, size, out, room);
    return level == 1 ? decodeLzcnt(block, size, out, room) : decodeWith<0>(block, size, out, room);
}
#else
size_t plainLoopDecode(const uint8_t* block, size_t size, int32_t* out, size_t room) {
    return decodeWith<0>(block, size, out, room);
}
#endif

}  // namespace bench

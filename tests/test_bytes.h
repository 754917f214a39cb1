// Byte strings for tests: payloads written as hex or as bit strings, blocks put together from a
// header and a payload, and the size a block must have.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xelo::test {

using Bytes = std::vector<uint8_t>;
using Values = std::vector<uint32_t>;

// "01 00 0A" -> {0x01, 0x00, 0x0A}
inline Bytes hexBytes(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (char ch : hex) {
        if (ch != ' ') digits += ch;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// "1 0000 0  0000 0001" -> the bits most significant first, zero-padded to whole bytes.
inline Bytes bitBytes(const std::string& bits) {
    Bytes out;
    int used = 0;
    for (char ch : bits) {
        if (ch != '0' && ch != '1') continue;
        if (used % 8 == 0) out.push_back(0);
        if (ch == '1') out.back() = uint8_t(out.back() | 0x80 >> (used % 8));
        ++used;
    }
    return out;
}

inline Values asBits(const std::vector<int32_t>& values) {
    Values out(values.size());
    std::memcpy(out.data(), values.data(), values.size() * sizeof(int32_t));
    return out;
}

inline Bytes blockOf(uint32_t tag, uint32_t count, const Bytes& payload) {
    Bytes block;
    block.reserve(8 + payload.size());
    for (uint32_t field : {tag, count}) {
        for (int i = 0; i < 4; ++i) block.push_back(uint8_t(field >> (8 * i)));
    }
    for (uint8_t b : payload) block.push_back(b);
    return block;
}

// Written from the class table independently of the encoder's constants, so a drift in either
// shows here.
inline uint64_t predictedBlockBytes(const Values& v) {
    if (v.empty()) return 8;
    uint64_t bits = 40 + 16;
    for (size_t i = 1; i < v.size(); ++i) {
        int64_t d = int32_t(v[i] - v[i - 1]);
        uint64_t m = uint64_t(d < 0 ? -d : d);
        bits += m < 16     ? 6
                : m < 48   ? 8
                : m < 112  ? 10
                : m < 240  ? 12
                : m < 496  ? 14
                : m < 1008 ? 16
                : m < 2032 ? 18
                           : 40;
    }
    return 8 + (bits + 7) / 8;
}

}  // namespace xelo::test

// Byte strings for tests: payloads written as hex or as bit strings, and blocks put together
// from a header and a payload.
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

}  // namespace xelo::test

// Helpers shared by the tests: payloads written as hex or as bit strings, blocks placed flush
// against an unreadable page, and the plain codec run on exact-size copies.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/block_format.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "reference_codec.h"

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

using EncodeFn = uint64_t (*)(const uint32_t*, uint32_t, uint8_t*);
using DecodeFn = uint32_t (*)(const uint8_t*, uint32_t, uint32_t*, uint32_t);

// The payload an encoder writes, cut to the length it reports.
inline Bytes encodePayload(const Values& values, EncodeFn encode = codec::encode) {
    Bytes out(codec::encodeRoomBytes(values.size()));
    uint64_t length = encode(values.data(), uint32_t(values.size()), out.data());
    out.resize(length);
    return out;
}

// Decodes from an exact-size heap copy, so that the sanitizers see any read past the payload.
// A decoder writes nothing but the values it returns: the instance's zero bookkeeping relies on
// it, so every decode here checks a canary behind them.
inline Values decodePayload(const Bytes& payload, uint32_t room = 1u << 16,
                            DecodeFn decode = codec::decode) {
    constexpr uint32_t kCanary = 0xC0FFEE11u;
    std::vector<uint8_t> exact(payload);
    exact.shrink_to_fit();
    Values out(size_t(room) + 4, kCanary);
    uint32_t count = decode(exact.data(), uint32_t(exact.size()), out.data(), room);
    EXPECT_LE(count, room);
    for (size_t i = count; i < out.size(); ++i) {
        if (out[i] != kCanary) {
            ADD_FAILURE() << "value " << i << " written past the " << count << " returned";
            break;
        }
    }
    out.resize(count);
    return out;
}

inline Bytes blockOf(uint32_t tag, uint32_t count, const Bytes& payload) {
    Bytes block;
    block.reserve(codec::kHeaderBytes + payload.size());
    for (uint32_t field : {tag, count}) {
        for (int i = 0; i < 4; ++i) block.push_back(uint8_t(field >> (8 * i)));
    }
    for (uint8_t b : payload) block.push_back(b);
    return block;
}

// Readable memory that ends where an inaccessible page begins: bytes placed here are the last
// readable ones, so a single byte read past them faults.
class GuardedRegion {
public:
    explicit GuardedRegion(size_t maxBytes) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        readable_ = (maxBytes + page_ - 1) / page_ * page_;
        if (readable_ == 0) readable_ = page_;
        void* p = mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<uint8_t*>(p);
        if (mprotect(base_ + readable_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    }
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;
    ~GuardedRegion() { munmap(base_, readable_ + page_); }

    // Copies bytes so that the last one sits just before the guard page.
    const uint8_t* place(const uint8_t* bytes, size_t count) {
        if (count > readable_) throw std::length_error("region too small");
        uint8_t* at = base_ + readable_ - count;
        if (count > 0) std::memcpy(at, bytes, count);
        return at;
    }
    const uint8_t* place(const Bytes& bytes) { return place(bytes.data(), bytes.size()); }

private:
    size_t page_ = 0;
    size_t readable_ = 0;
    uint8_t* base_ = nullptr;
};

}  // namespace xelo::test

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
#include "library_forms.h"
#include "reference_codec.h"
#include "test_bytes.h"

namespace xelo::test {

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
        if (mprotect(base_ + readable_, page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect");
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

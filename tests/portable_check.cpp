// The byte-order check: the golden vectors, round trips, and the fast codec against the reference,
// as a plain program with no test framework, so that it also runs on processors of the other byte
// order under emulation. Prints "N passed, N failed" and exits non-zero on any failure.
#include <cstdio>
#include <random>
#include <string>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "golden_vectors.h"
#include "reference_codec.h"
#include "test_bytes.h"
#include "xelo_compressor.h"

namespace xelo::test {
namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

Bytes encodeWith(const Values& v, uint64_t (*encode)(const uint32_t*, uint32_t, uint8_t*)) {
    Bytes out(codec::encodeRoomBytes(v.size()));
    out.resize(encode(v.data(), uint32_t(v.size()), out.data()));
    return out;
}

Values decodeWith(const Bytes& p, uint32_t (*decode)(const uint8_t*, uint32_t, uint32_t*, uint32_t)) {
    Values out(1 << 14);
    out.resize(decode(p.data(), uint32_t(p.size()), out.data(), uint32_t(out.size())));
    return out;
}

void goldenBlocks(XeloCompressor* c) {
    for (const Golden& g : kGoldens) {
        Values bits = asBits(g.values);
        auto n = uint32_t(g.values.size());
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        bool ok = XeloCompressor_CompressInt32(c, g.values.data(), n, &data, &size);
        check(ok && Bytes(data, data + size) == blockOf(0x0000BCA3, n, hexBytes(g.payload)),
              std::string(g.name) + ": signed block bytes");
        ok = XeloCompressor_CompressUInt32(c, bits.data(), n, &data, &size);
        Bytes block(data, data + size);
        check(ok && block == blockOf(0x0000BCA2, n, hexBytes(g.payload)),
              std::string(g.name) + ": unsigned block bytes");
        const int32_t* values = nullptr;
        uint32_t count = 0;
        ok = XeloCompressor_DecompressInt32(c, block.data(), size, &values, &count);
        check(ok && std::vector<int32_t>(values, values + count) == g.values,
              std::string(g.name) + ": decoded values");
        check(decodeWith(hexBytes(g.payload), reference::decode) == bits,
              std::string(g.name) + ": reference decoder");
    }
}

void roundTripsAndReference(XeloCompressor* c) {
    std::mt19937 rng(3);
    for (uint32_t step : {0u, 7u, 100u, 1500u, 100000u, 0xFFFFFFFFu}) {
        Values v(3001);
        uint32_t x = uint32_t(rng());
        for (auto& e : v) {
            e = step == 0xFFFFFFFFu ? uint32_t(rng()) : x += uint32_t(rng()) % (2 * step + 1) - step;
        }
        std::string what = "step " + std::to_string(step);
        Bytes fast = encodeWith(v, codec::encode);
        check(fast == encodeWith(v, reference::encode), what + ": encoders agree");
        check(decodeWith(fast, codec::decode) == v, what + ": decodes back");
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        const uint32_t* back = nullptr;
        uint32_t count = 0;
        bool ok = XeloCompressor_CompressUInt32(c, v.data(), uint32_t(v.size()), &data, &size) &&
                  XeloCompressor_DecompressUInt32(c, data, size, &back, &count);
        check(ok && Values(back, back + count) == v, what + ": round trip through the exports");
    }
    for (int round = 0; round < 2000; ++round) {
        Bytes p(size_t(rng() % 120));
        for (auto& b : p) b = uint8_t(rng() % 3 == 0 ? rng() % 4 : rng());
        check(decodeWith(p, codec::decode) == decodeWith(p, reference::decode),
              "arbitrary payload " + std::to_string(round) + ": decoders agree");
    }
}

}  // namespace
}  // namespace xelo::test

int main() {
    XeloCompressor* c = XeloCompressor_Create();
    if (c == nullptr) return 1;
    xelo::test::goldenBlocks(c);
    xelo::test::roundTripsAndReference(c);
    XeloCompressor_Delete(c);
    std::printf("portable check: %d passed, %d failed\n", xelo::test::passed, xelo::test::failed);
    return xelo::test::failed == 0 ? 0 : 1;
}

// The library's codec against the reference: arbitrary bytes as a payload must decode to the same
// count and values with every decoder form at the same room, and read as an array they must
// encode to the same bytes with every encoder form. The side-by-side decoder, where it is built,
// decodes the payload cut into consecutive pieces, and the whole payload in every lane, each
// lane as the reference decodes its piece alone.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "decoder_lanes.h"
#include "fuzz_check.h"
#include "library_forms.h"
#include "reference_codec.h"

namespace {

using xelo::test::DecodeFn;
using xelo::test::DecoderForm;
using xelo::test::EncoderForm;

std::vector<uint32_t> decodeWith(DecodeFn decode, const std::vector<uint8_t>& payload,
                                 uint32_t room) {
    std::vector<uint32_t> out(room);
    out.resize(decode(payload.data(), uint32_t(payload.size()), out.data(), room));
    return out;
}

#if XELO_X86_AVX2
// Each lane's count and values as the reference's for its payload alone, at the same room.
bool lanesAsAlone(const std::vector<std::vector<uint8_t>>& pieces, uint32_t room) {
    using xelo::codec::x86::kLanes;
    std::vector<std::vector<uint32_t>> outs(kLanes, std::vector<uint32_t>(room));
    xelo::codec::x86::LaneBlock blocks[kLanes];
    for (size_t i = 0; i < size_t(kLanes); ++i) {
        blocks[i] = {pieces[i].data(), uint32_t(pieces[i].size()), outs[i].data(), room};
    }
    uint32_t counts[kLanes];
    xelo::codec::x86::decodeLanesAvx2(blocks, counts);
    for (size_t i = 0; i < size_t(kLanes); ++i) {
        outs[i].resize(counts[i]);
        if (outs[i] != decodeWith(xelo::reference::decode, pieces[i], room)) return false;
    }
    return true;
}

void checkLanes(const std::vector<uint8_t>& payload, uint32_t room) {
    using xelo::codec::x86::kLanes;
    static const bool available = xelo::codec::x86::avx2Available();
    if (!available) return;
    std::vector<std::vector<uint8_t>> pieces;
    for (size_t i = 0; i < size_t(kLanes); ++i) {
        auto from = long(payload.size() * i / kLanes), to = long(payload.size() * (i + 1) / kLanes);
        pieces.emplace_back(payload.begin() + from, payload.begin() + to);
    }
    bool cut = lanesAsAlone(pieces, room);
    if (!cut) std::fprintf(stderr, "the side-by-side decoder differs on the cut payload\n");
    FUZZ_CHECK(cut);
    bool whole = lanesAsAlone(std::vector<std::vector<uint8_t>>(kLanes, payload), room);
    if (!whole) std::fprintf(stderr, "the side-by-side decoder differs on the whole payload\n");
    FUZZ_CHECK(whole);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the room: small ones often, so the room's end is reached too, rooms
    // of every size up to the runs' steps and a few hundred values, and a large one.
    uint32_t room = data[0] < 128   ? 1u + data[0] % 16
                    : data[0] < 192 ? 17u + (data[0] - 128u) * 7u
                                    : 1u << 12;
    std::vector<uint8_t> payload(data + 1, data + size);
    std::vector<uint32_t> expected = decodeWith(xelo::reference::decode, payload, room);
    static const std::vector<DecoderForm> decoders = xelo::test::libraryDecoders();
    for (const DecoderForm& form : decoders) {
        bool same = decodeWith(form.decode, payload, room) == expected;
        if (!same) std::fprintf(stderr, "the %s decoder form differs\n", form.name);
        FUZZ_CHECK(same);
    }
#if XELO_X86_AVX2
    checkLanes(payload, room);
#endif

    std::vector<uint32_t> values(payload.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), payload.data(), values.size() * 4);
    auto n = uint32_t(values.size());
    std::vector<uint8_t> plain(size_t(xelo::codec::encodeRoomBytes(n) + 4));
    plain.resize(size_t(xelo::reference::encode(values.data(), n, plain.data())));
    static const std::vector<EncoderForm> encoders = xelo::test::libraryEncoders();
    for (const EncoderForm& form : encoders) {
        std::vector<uint8_t> fast(size_t(xelo::codec::encodeRoomBytes(n)));
        fast.resize(size_t(form.encode(values.data(), n, fast.data())));
        if (fast != plain) std::fprintf(stderr, "the %s encoder form differs\n", form.name);
        FUZZ_CHECK(fast == plain);
    }
    return 0;
}
